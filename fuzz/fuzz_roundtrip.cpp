// libFuzzer target: squeezes arbitrary bytes with any method and speed level, then decodes the
// stream and compares. Byte 0 picks the method (bits 0-1), the text rule (bit 2), a reader that
// hands out at most 7 bytes a call (bit 3) and tiling the input past the ring (bit 4); byte 1
// picks the speed level (the unbounded one for untiled inputs only). A stream that does not
// decode to its input, an output longer than the input, or a status other than CODEC_OK is a
// crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/decode.h"
#include "codec/memory_io.h"
#include "codec/squeeze.h"
#include "codec/stream_tables.h"

namespace {

constexpr int LEVELS[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0xEC};
constexpr std::uint32_t TILED_SIZE = 40000;  // past the end of the ring
constexpr std::uint32_t TRICKLE = 7;         // bytes a trickling reader hands out per call

void check(bool ok) {
    if (!ok) std::abort();
}

// A writer that compares what it is given with the input, in order.
struct Comparison {
    const std::uint8_t* expected;
    std::uint32_t size;
    std::uint32_t done;
};
bool compareWrite(void* user, const std::uint8_t* data, std::uint32_t n) {
    auto* c = static_cast<Comparison*>(user);
    check(n <= c->size - c->done && std::memcmp(data, c->expected + c->done, n) == 0);
    c->done += n;
    return true;
}

Unsqueezer unsqueezer;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static Squeezer* squeezer = squeezerCreate(BLOCK_MAX);
    check(squeezer != nullptr);
    const int method = 1 + (data[0] & 3);
    const bool textRule = (data[0] & 4) != 0;
    const bool trickle = (data[0] & 8) != 0;
    const bool tiled = (data[0] & 16) != 0 && size > 2;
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

    const SqueezeOptions options{method, level, textRule};
    MemoryInput in{input, n, 0, trickle ? TRICKLE : 0};
    MemoryOutput out{};
    const CodecWriter writer = memoryWriter(&out);
    SqueezeTotals totals;
    check(squeezeFromMemory(squeezer, &options, &in, &writer, &totals) == CODEC_OK);
    check(totals.packedBytes <= totals.plainBytes);
    if (!totals.stored) {
        check(totals.plainBytes == n);
        check(out.size == totals.packedBytes);
    }
    if (n == 0) check(out.size == 0 && !totals.stored);

    if (!totals.stored && n > 0) {
        MemoryInput stream{out.data, out.size, 0};
        Comparison comparison{input, n, 0};
        const CodecWriter compare{compareWrite, &comparison};
        check(unsqueezeFromMemory(&unsqueezer, method, &stream, n, &compare) == CODEC_OK);
        check(comparison.done == n);
        check(stream.pos == out.size);
    }
    memoryOutputFree(&out);
    std::free(input);
    return 0;
}
