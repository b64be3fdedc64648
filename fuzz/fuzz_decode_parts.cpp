// libFuzzer target: arbitrary bytes decoded as a compressed stream both whole (chunk by chunk)
// and in parts. The first byte picks the method (low two bits) and the output size (the other
// six), the second the number of parts (1 to 8, low three bits), the size of the window on a
// part's bytes (bit 3) and of the item segments (the high four); the rest is the stream. A decode
// in parts may give up; when it does not, the whole decode must have succeeded with the same bytes.
// Anything else (a different result, a read or write outside the buffers) is a crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/decode.h"
#include "codec/decode_split.h"
#include "codec/memory_io.h"

namespace {
// Output sizes up to 63 * 1543 + 1 bytes: three chunks, the last one partial.
constexpr std::uint32_t SIZE_STEP = 1543;
// Segments from just enough for one block to a few more; windows of the least size, or larger.
constexpr std::uint32_t SEGMENT_STEP = 4096;
constexpr std::uint32_t WINDOW_STEP = 8192;

void check(bool ok) {
    if (!ok) std::abort();
}

Unsqueezer whole;
Unsqueezer parts;

struct Segments {
    std::vector<SplitItems*> taken;
    std::uint32_t bytes;
};

SplitItems* takeSegment(void* user) {
    Segments* all = static_cast<Segments*>(user);
    auto* block = static_cast<std::uint8_t*>(std::malloc(sizeof(SplitItems) + all->bytes));
    if (block == nullptr) return nullptr;
    SplitItems* s = reinterpret_cast<SplitItems*>(block);
    *s = SplitItems{block + sizeof(SplitItems), all->bytes, 0, 0, nullptr};
    all->taken.push_back(s);
    return s;
}

bool append(void* user, const std::uint8_t* data, std::uint32_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(user);
    out->insert(out->end(), data, data + n);
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int method = 1 + (data[0] & 3);
    const std::uint32_t outSize = (data[0] >> 2) * SIZE_STEP + 1;
    const int partCount = 1 + (data[1] & 7);
    const std::uint32_t streamSize = static_cast<std::uint32_t>(size - 2);

    std::vector<std::uint8_t> expected;
    MemoryInput in{data + 2, streamSize, 0};
    const CodecWriter toExpected{append, &expected};
    const CodecStatus status = unsqueezeFromMemory(&whole, method, &in, outSize, &toExpected);

    // The stream in a buffer of its own, with the zero bytes a decode in parts reads after it.
    std::vector<std::uint8_t> stream(data + 2, data + size);
    stream.resize(streamSize + SPLIT_STREAM_PAD);
    Segments segments{{}, SPLIT_SEGMENT_MIN + (data[1] >> 4) * SEGMENT_STEP};
    const SplitStore store{takeSegment, &segments};
    std::vector<std::uint8_t> got;
    const CodecWriter toGot{append, &got};
    std::vector<std::uint8_t> window(SPLIT_WINDOW_MIN + (data[1] & 8) * WINDOW_STEP);
    const bool made =
        splitDecodeMemory(&parts, stream.data(), streamSize, method, partCount, outSize, &store,
                          window.data(), static_cast<std::uint32_t>(window.size()), &toGot);
    for (SplitItems* s : segments.taken) std::free(s);
    if (made) {
        check(status == CODEC_OK);
        check(got == expected);
    }
    return 0;
}
