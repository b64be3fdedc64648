// libFuzzer target: squeezes arbitrary bytes with any method and speed level, then decodes the
// stream and compares. Byte 0 picks the method (bits 0-1), the self-extractor text rule (bit 2),
// input already in the window (bit 3, inputs up to 8192 bytes) and tiling the input past the
// ring (bit 4); byte 1 picks the speed level (the unbounded one for untiled inputs only). A stream
// that does not decode to its input, an output longer than the input, or a wrong CRC is a crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/crc32.h"
#include "archive/streams.h"
#include "codec/decode.h"
#include "codec/memory_io.h"
#include "codec/squeeze.h"
#include "codec/stream_tables.h"
#include "codec/workspace.h"
#include "console/settings.h"
#include "dos/file.h"

namespace {

constexpr int LEVELS[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0xEC};
constexpr std::uint32_t WINDOW_INPUT_MAX = 8192;  // longest text the comment writer squeezes
constexpr std::uint32_t TILED_SIZE = 40000;       // past the end of the ring

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static bool started = false;
    if (!started) {
        crc32Init();
        started = true;
    }
    const int method = 1 + (data[0] & 3);
    const bool xpand = (data[0] & 4) != 0;
    const bool tiled = (data[0] & 16) != 0 && size > 2;
    const bool inWindow = (data[0] & 8) != 0 && !tiled && size - 2 <= WINDOW_INPUT_MAX;
    // The unbounded search is kept to short inputs, where it stays fast.
    const int level = LEVELS[data[1] % (tiled ? 10 : 11)];

    // The input: the bytes after the two control bytes, or those bytes repeated with a running
    // count mixed in so that the tiles are similar but not equal.
    std::uint32_t n = static_cast<std::uint32_t>(size - 2);
    std::uint8_t* input = static_cast<std::uint8_t*>(std::malloc(tiled ? TILED_SIZE : n + 1));
    if (tiled) {
        for (std::uint32_t i = 0; i < TILED_SIZE; ++i)
            input[i] = static_cast<std::uint8_t>(data[2 + i % n] + (i / n % 3 == 2 ? i / n : 0));
        n = TILED_SIZE;
    } else if (n > 0) {
        std::memcpy(input, data + 2, n);
    }

    settings.method = static_cast<std::int16_t>(method);
    if (xpand)
        settings.flags |= FLAG_XPAND;
    else
        settings.flags &= static_cast<std::uint16_t>(~FLAG_XPAND);
    setSpeedLevel(level);
    inFile = dosMemOpen(input, n);
    outArchive = dosMemCreate();
    inputCrc = 0;
    squeezeFailed = false;
    packedBytes = 0;
    if (inWindow) {
        std::memset(window, 0, sizeof window);
        if (n > 0) std::memcpy(window + MAX_MATCH, input, n);
        plainBytes = n;
        inputInWindow = true;
    } else {
        plainBytes = 0;
        inputInWindow = false;
    }
    squeeze(n);
    check(!inputInWindow);
    check(packedBytes <= plainBytes);
    if (!squeezeFailed) {
        check(plainBytes == n);
        if (!inWindow) {
            check(inputCrc == crc32Update(0, input, n));
        }
    }
    dosFlush(outArchive);
    std::uint32_t streamSize = 0;
    const unsigned char* stream = dosMemData(outArchive, &streamSize);
    check(squeezeFailed || streamSize == packedBytes);
    if (n == 0) check(streamSize == 0 && !squeezeFailed);

    if (!squeezeFailed && n > 0) {
        static Unsqueezer u;
        MemoryInput in{stream, streamSize, 0};
        const CodecReader reader = memoryReader(&in);
        unsqueezeStart(&u, method, streamSize, &reader);
        for (std::uint32_t done = 0; done < n;) {
            const std::uint32_t chunk = n - done < WINDOW_SIZE ? n - done : WINDOW_SIZE;
            check(unsqueezeChunk(&u, chunk) == CODEC_OK);
            check(std::memcmp(u.window, input + done, chunk) == 0);
            done += chunk;
        }
        check(unsqueezeFinish(&u) == CODEC_OK);
        check(in.pos == streamSize);
    }
    dosClose(outArchive);
    dosClose(inFile);
    outArchive = nullptr;
    inFile = nullptr;
    std::free(input);
    return 0;
}
