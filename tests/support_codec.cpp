// Squeezes and unsqueezes byte vectors through the codec's contexts in tests (see
// support_codec.h).
#include "tests/support_codec.h"

#include <algorithm>
#include <memory>

#include "archive/crc32.h"
#include "codec/decode.h"
#include "codec/memory_io.h"
#include "codec/squeeze.h"
#include "codec/stream_tables.h"

namespace {

struct SqueezerDeleter {
    void operator()(Squeezer* s) const { squeezerFree(s); }
};

}  // namespace

Squeezer* threadSqueezerForTest() {
    thread_local std::unique_ptr<Squeezer, SqueezerDeleter> context(squeezerCreate(BLOCK_MAX));
    return context.get();
}

SqueezeResult squeezeMemory(const std::vector<std::uint8_t>& input, int method, int level,
                            bool textRule, Squeezer* context) {
    crc32Init();
    const SqueezeOptions options{method, level, textRule};
    MemoryInput in{input.data(), static_cast<std::uint32_t>(input.size()), 0};
    MemoryOutput out{};
    const CodecWriter writer = memoryWriter(&out);
    SqueezeTotals totals;
    SqueezeResult r;
    r.status = squeezeFromMemory(context != nullptr ? context : threadSqueezerForTest(), &options,
                                 &in, &writer, &totals);
    r.stream.assign(out.data, out.data + out.size);
    memoryOutputFree(&out);
    r.failed = totals.stored;
    r.plainBytes = totals.plainBytes;
    r.packedBytes = totals.packedBytes;
    r.crc = crc32Update(0, input.data(), in.pos);
    r.lengthCuts = totals.lengthCuts;
    return r;
}

std::vector<std::uint8_t> unsqueezeMemory(const std::vector<std::uint8_t>& stream, int method,
                                          std::uint32_t size) {
    MemoryInput in{stream.data(), static_cast<std::uint32_t>(stream.size()), 0};
    MemoryOutput out{};
    const CodecWriter writer = memoryWriter(&out);
    auto u = std::make_unique<Unsqueezer>();
    unsqueezeFromMemory(u.get(), method, &in, size, &writer);
    std::vector<std::uint8_t> bytes(out.data, out.data + out.size);
    memoryOutputFree(&out);
    return bytes;
}

std::vector<std::uint8_t> bytesOf(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}
