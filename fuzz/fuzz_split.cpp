// libFuzzer target: squeezes arbitrary bytes in segments and in one pass, and requires the same
// stream, totals and status. Byte 0 picks the method (bits 0-1) and the text rule (bit 2);
// byte 1 the speed level; byte 2 the segment length (4 KB to 32 KB). The rest is tiled, with a
// running count mixed into some tiles and runs of one byte into others, to several rings, so
// that there are segments to join and parses that meet late or not at all.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/memory_io.h"
#include "codec/squeeze.h"
#include "codec/squeeze_split.h"
#include "codec/stream_tables.h"

namespace {

constexpr int LEVELS[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
constexpr std::uint32_t TILED_SIZE = 100000;
constexpr std::uint32_t LENGTH_STEP = 4096;

void check(bool ok) {
    if (!ok) std::abort();
}

struct Result {
    MemoryOutput out;
    SqueezeTotals totals;
    CodecStatus status;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    static Squeezer* squeezer = squeezerCreate(BLOCK_MAX);
    check(squeezer != nullptr);
    const SqueezeOptions options{1 + (data[0] & 3), LEVELS[data[1] % 10], (data[0] & 4) != 0};
    const std::uint32_t length = LENGTH_STEP * (1 + data[2] % 8);
    const std::uint8_t* const tile = data + 3;
    const std::uint32_t n = static_cast<std::uint32_t>(size - 3);

    std::uint8_t* input = static_cast<std::uint8_t*>(std::malloc(TILED_SIZE));
    for (std::uint32_t i = 0; i < TILED_SIZE; ++i) {
        const std::uint32_t k = i / n;
        std::uint8_t b = tile[i % n];
        if (k % 5 == 2) b = static_cast<std::uint8_t>(b + k);
        if (k % 7 == 3) b = tile[0];
        input[i] = b;
    }

    Result r[2];
    for (int split = 0; split < 2; ++split) {
        r[split].out = MemoryOutput{};
        const CodecWriter writer = memoryWriter(&r[split].out);
        if (split == 0) {
            MemoryInput in{input, TILED_SIZE, 0};
            r[0].status = squeezeFromMemory(squeezer, &options, &in, &writer, &r[0].totals);
        } else {
            r[1].status = squeezeSplitFromMemory(squeezer, &options, input, TILED_SIZE, length,
                                                 &writer, nullptr, &r[1].totals);
        }
    }
    check(r[0].status == r[1].status);
    check(r[0].totals.plainBytes == r[1].totals.plainBytes);
    check(r[0].totals.packedBytes == r[1].totals.packedBytes);
    check(r[0].totals.stored == r[1].totals.stored);
    check(r[0].totals.lengthCuts == r[1].totals.lengthCuts);
    check(r[0].out.size == r[1].out.size);
    check(std::memcmp(r[0].out.data, r[1].out.data, r[0].out.size) == 0);
    memoryOutputFree(&r[0].out);
    memoryOutputFree(&r[1].out);
    std::free(input);
    return 0;
}
