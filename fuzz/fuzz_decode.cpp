// libFuzzer target: arbitrary bytes decoded as a compressed stream from memory. The first byte
// picks the method (low two bits) and the output size (the other six); the rest is the stream.
// A corrupt stream returns CODEC_CORRUPT; anything else the decoder does wrong (reads or writes
// outside its tables, a wrong end position, another status) is a crash.
#include <cstdint>
#include <cstdlib>

#include "codec/decode.h"
#include "codec/memory_io.h"

namespace {
// Output sizes up to 63 * 1543 + 1 bytes: three chunks, the last one partial.
constexpr std::uint32_t SIZE_STEP = 1543;

void check(bool ok) {
    if (!ok) std::abort();
}

Unsqueezer unsqueezer;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int method = 1 + (data[0] & 3);
    const std::uint32_t outSize = (data[0] >> 2) * SIZE_STEP + 1;
    const std::uint32_t streamSize = static_cast<std::uint32_t>(size - 1);

    MemoryInput in{data + 1, streamSize, 0};
    const CodecReader reader = memoryReader(&in);
    unsqueezeStart(&unsqueezer, method, streamSize, &reader);
    CodecStatus status = CODEC_OK;
    for (std::uint32_t left = outSize; left > 0 && status == CODEC_OK;) {
        const std::uint32_t n = left < WINDOW_SIZE ? left : WINDOW_SIZE;
        status = unsqueezeChunk(&unsqueezer, n);
        left -= n;
    }
    check(status == CODEC_OK || status == CODEC_CORRUPT);
    check(unsqueezeFinish(&unsqueezer) == status);
    // The stream is used up exactly, however the decoding ended.
    check(in.pos == streamSize);
    return 0;
}
