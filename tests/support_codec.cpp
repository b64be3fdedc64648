// Squeezes and unsqueezes byte vectors through the codec's contexts in tests (see
// support_codec.h).
#include "tests/support_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "archive/crc32.h"
#include "codec/decode.h"
#include "codec/memory_io.h"
#include "codec/squeeze.h"
#include "codec/stream_tables.h"

namespace {

// Lets unique_ptr free the context with squeezerFree instead of delete.
struct SqueezerDeleter {
    void operator()(Squeezer* s) const { squeezerFree(s); }
};

}  // namespace

// Each thread gets one context, created with BLOCK_MAX on its first call and freed when the thread
// ends; the pointer is valid only on that thread.
Squeezer* threadSqueezerForTest() {
    thread_local std::unique_ptr<Squeezer, SqueezerDeleter> context(squeezerCreate(BLOCK_MAX));
    return context.get();
}

SqueezeResult squeezeMemory(const std::vector<std::uint8_t>& input, int method, int level,
                            bool textRule, Squeezer* context) {
    // Prepares the CRC code before crc32Update below.
    crc32Init();
    const SqueezeOptions options{method, level, textRule};
    // Reading starts at position 0; the squeezer advances pos as it consumes input.
    MemoryInput in{input.data(), static_cast<std::uint32_t>(input.size()), 0};
    MemoryOutput out{};
    const CodecWriter writer = memoryWriter(&out);
    SqueezeTotals totals;
    SqueezeResult r;
    r.status = squeezeFromMemory(context != nullptr ? context : threadSqueezerForTest(), &options,
                                 &in, &writer, &totals);
    r.stream.assign(out.data, out.data + out.size);
    memoryOutputFree(&out);
    // failed reports totals.stored.
    r.failed = totals.stored;
    r.plainBytes = totals.plainBytes;
    r.packedBytes = totals.packedBytes;
    // The CRC covers only the in.pos bytes the squeezer consumed, not necessarily the whole input.
    r.crc = crc32Update(0, input.data(), in.pos);
    r.lengthCuts = totals.lengthCuts;
    return r;
}

// Returns whatever the decoder wrote, so callers compare it with the expected bytes; size is the
// plain length passed to the decoder.
std::vector<std::uint8_t> unsqueezeMemory(const std::vector<std::uint8_t>& stream, int method,
                                          std::uint32_t size) {
    MemoryInput in{stream.data(), static_cast<std::uint32_t>(stream.size()), 0};
    MemoryOutput out{};
    const CodecWriter writer = memoryWriter(&out);
    // The unsqueezer is value-initialized on the heap and freed on return.
    auto u = std::make_unique<Unsqueezer>();
    unsqueezeFromMemory(u.get(), method, &in, size, &writer);
    std::vector<std::uint8_t> bytes(out.data, out.data + out.size);
    memoryOutputFree(&out);
    return bytes;
}

std::vector<std::uint8_t> bytesOf(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Xorshift with shifts 13, 17 and 5; a zero state stays zero forever, so callers OR the seed with
// 1.
std::uint32_t nextRandom(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Pseudo-random prose from a small vocabulary, with line ends.
std::vector<std::uint8_t> makeText(std::uint32_t seed, std::size_t n) {
    static const char* const words[] = {
        "the",     "archive", "of",    "a",     "file",   "is",    "and",    "to",
        "squeeze", "in",      "block", "match", "with",   "code",  "length", "distance",
        "window",  "for",     "each",  "entry", "header", "byte",  "which",  "from",
        "stream",  "table",   "ring",  "hash",  "chain",  "level", "method", "output"};
    std::vector<std::uint8_t> out;
    std::uint32_t s = seed | 1;
    int column = 0;
    while (out.size() < n) {
        // column counts each word plus its separator; once past 64 the separator becomes a line
        // end, otherwise about one in eleven is a comma.
        const char* w = words[nextRandom(s) % 32];
        for (const char* p = w; *p; ++p) out.push_back(static_cast<std::uint8_t>(*p));
        column += static_cast<int>(std::char_traits<char>::length(w)) + 1;
        if (column > 64) {
            out.push_back('\n');
            column = 0;
        } else {
            out.push_back(nextRandom(s) % 11 == 0 ? ',' : ' ');
        }
    }
    // Truncation may cut the last word.
    out.resize(n);
    return out;
}

std::vector<std::uint8_t> makeRandom(std::uint32_t seed, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::uint32_t s = seed | 1;
    // Shifting by 7 takes bits 7 to 14 as the byte instead of the lowest bits.
    for (auto& b : out) b = static_cast<std::uint8_t>(nextRandom(s) >> 7);
    return out;
}

// Records of a fixed layout with varying fields, like a table or a binary file.
std::vector<std::uint8_t> makeRecords(std::uint32_t seed, std::size_t n) {
    std::vector<std::uint8_t> out;
    std::uint32_t s = seed | 1;
    // k numbers the records, and its low two bytes go into each one; the other fields are
    // constants, a 10-bit random value spread over two bytes, and a 4-bit random value.
    for (std::uint32_t k = 0; out.size() < n; ++k) {
        const std::uint32_t r = nextRandom(s);
        const std::uint8_t rec[16] = {0x4D,
                                      0x5A,
                                      static_cast<std::uint8_t>(k),
                                      static_cast<std::uint8_t>(k >> 8),
                                      0,
                                      0,
                                      static_cast<std::uint8_t>(r),
                                      static_cast<std::uint8_t>(r >> 8 & 3),
                                      0x10,
                                      0,
                                      0xFF,
                                      0xFF,
                                      static_cast<std::uint8_t>(r >> 16 & 0x0F),
                                      0,
                                      0,
                                      1};
        out.insert(out.end(), rec, rec + 16);
    }
    out.resize(n);
    return out;
}

FixtureEntry squeezedEntry(const std::string& name, const std::string& plain) {
    // Method 4 with the header's default level and text rule.
    const SqueezeResult r = squeezeMemory(bytesOf(plain), 4);
    // A failed squeeze is reported, but the entry is still returned.
    EXPECT_FALSE(r.failed) << name;
    FixtureEntry e;
    e.name = name;
    e.data.assign(r.stream.begin(), r.stream.end());
    e.method = 4;
    e.originalSize = static_cast<std::int64_t>(plain.size());
    // The CRC and size are taken from the plain text, not from the squeezed stream.
    e.crc = fixtureCrc(plain);
    return e;
}
