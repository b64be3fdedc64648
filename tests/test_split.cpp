// The split squeezer against the one-pass squeezer: over inputs that join easily, inputs whose
// parses do not meet for a long way (runs of one byte, short periods), inputs that end up
// stored, and sizes around the segment bounds, the stream bytes, the totals, the status and the
// progress reports must be the same, whatever the segment length.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/memory_io.h"
#include "codec/squeeze.h"
#include "codec/squeeze_split.h"
#include "codec/stream_tables.h"
#include "support_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes repeat(const Bytes& unit, std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = unit[i % unit.size()];
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every progress report heard, and a stop asked for at report number stopAt (0: never).
struct Reports {
    std::vector<std::uint32_t> left;
    std::size_t stopAt = 0;
};

bool noteReport(void* user, std::uint32_t left, std::uint32_t) {
    Reports* r = static_cast<Reports*>(user);
    r->left.push_back(left);
    return r->stopAt == 0 || r->left.size() < r->stopAt;
}

struct Outcome {
    Bytes stream;
    SqueezeTotals totals;
    CodecStatus status;
    std::vector<std::uint32_t> reports;
};

struct Settings {
    int method;
    int level;
    bool textRule;
    std::uint32_t outputLimit = 0;  // a writer that fails past this many bytes (0: none)
    std::size_t stopAt = 0;         // the progress report that asks to stop (0: none)
};

// length 0: the one-pass squeezer; otherwise the split one with segments of that length.
Outcome squeezeWith(Squeezer* s, const Bytes& input, const Settings& run, std::uint32_t length) {
    const SqueezeOptions options{run.method, run.level, run.textRule};
    MemoryOutput out{nullptr, 0, 0, run.outputLimit};
    const CodecWriter writer = memoryWriter(&out);
    Reports reports;
    reports.stopAt = run.stopAt;
    const CodecProgress progress{noteReport, &reports};
    Outcome o;
    const auto size = static_cast<std::uint32_t>(input.size());
    if (length == 0) {
        MemoryInput in{input.data(), size, 0};
        const CodecReader reader = memoryReader(&in);
        o.status = squeezeStream(s, &options, size, &reader, &writer, &progress, &o.totals);
    } else {
        o.status = squeezeSplitFromMemory(s, &options, input.data(), size, length, &writer,
                                          &progress, &o.totals);
    }
    o.stream.assign(out.data, out.data + out.size);
    memoryOutputFree(&out);
    o.reports = reports.left;
    return o;
}

void expectSame(Squeezer* s, const Bytes& input, const Settings& run,
                const std::vector<std::uint32_t>& lengths) {
    const Outcome one = squeezeWith(s, input, run, 0);
    for (std::uint32_t length : lengths) {
        SCOPED_TRACE("segment length " + std::to_string(length));
        const Outcome split = squeezeWith(s, input, run, length);
        EXPECT_EQ(split.status, one.status);
        EXPECT_EQ(split.totals.plainBytes, one.totals.plainBytes);
        EXPECT_EQ(split.totals.packedBytes, one.totals.packedBytes);
        EXPECT_EQ(split.totals.stored, one.totals.stored);
        EXPECT_EQ(split.totals.lengthCuts, one.totals.lengthCuts);
        EXPECT_EQ(split.reports, one.reports);
        ASSERT_EQ(split.stream.size(), one.stream.size());
        EXPECT_TRUE(split.stream == one.stream);
    }
}

struct Input {
    const char* name;
    Bytes data;
};

std::vector<Input> inputs() {
    const std::size_t ring = 32449;
    return {
        {"text", makeText(1, 300000)},
        {"records", makeRecords(2, 260000)},
        {"text and records", makeText(3, 90000) + makeRecords(4, 90000) + makeText(5, 90000)},
        {"a long run of zeros across joins",
         makeText(6, 80000) + Bytes(200000, 0) + makeText(7, 30000)},
        {"one byte throughout", Bytes(250000, 'x')},
        {"period of three", repeat(Bytes{'a', 'b', 'c'}, 240000)},
        {"period of one ring", repeat(makeRandom(8, ring), 200000)},
        {"period longer than a match reaches",
         repeat(makeRandom(9, 40000), 100000) + makeText(10, 100000)},
        {"incompressible", makeRandom(11, 200000)},
        {"text, then incompressible", makeText(12, 70000) + makeRandom(13, 200000)},
        {"incompressible, then text", makeRandom(14, 70000) + makeText(15, 200000)},
    };
}

const std::vector<Settings> RUNS = {
    {1, '5', false}, {2, '9', false}, {3, '0', false}, {4, '5', false},
    {4, '0', false}, {4, '9', false}, {4, '5', true},  {1, '0', true},
};

TEST(SplitSqueeze, SameStreamAsOnePass) {
    Squeezer* s = squeezerCreate(BLOCK_MAX);
    ASSERT_NE(s, nullptr);
    for (const Input& in : inputs())
        for (const Settings& run : RUNS) {
            SCOPED_TRACE(std::string(in.name) + ", method " + std::to_string(run.method) +
                         ", level " + static_cast<char>(run.level) +
                         (run.textRule ? ", text rule" : ""));
            expectSame(s, in.data, run, {4096, 25000, 1u << 20});
        }
    squeezerFree(s);
}

// Short blocks put many block ends, each checking the output against the input read so far,
// at every point of the stream.
TEST(SplitSqueeze, SameStreamWithShortBlocks) {
    Squeezer* s = squeezerCreate(2304);
    ASSERT_NE(s, nullptr);
    ASSERT_LT(squeezerBlockCapacity(s), BLOCK_MAX);
    for (const Input& in : inputs()) {
        SCOPED_TRACE(in.name);
        expectSame(s, in.data, Settings{4, '5', false}, {4096, 30000});
    }
    squeezerFree(s);
}

// Segment bounds: a last segment just long enough, or just too short, to stand on its own.
TEST(SplitSqueeze, SizesAroundTheSegmentBounds) {
    Squeezer* s = squeezerCreate(BLOCK_MAX);
    const Bytes text = makeText(16, 90000);
    constexpr std::uint32_t length = 4096;
    std::vector<std::uint32_t> sizes = {0, 1, 1000, 64000};
    for (std::uint32_t k = 1; k <= 4; ++k) {
        // The size at which segment k first exists, and the bytes either side.
        std::uint32_t first = 0;
        for (std::uint32_t size = 60000; size < 90000; ++size)
            if (splitSegmentCount(size, length) > k) {
                first = size;
                break;
            }
        ASSERT_NE(first, 0u);
        sizes.insert(sizes.end(), {first - 1, first, first + 1});
    }
    for (std::uint32_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes input(text.begin(), text.begin() + size);
        expectSame(s, input, Settings{4, '5', false}, {length});
        expectSame(s, input, Settings{2, '9', true}, {length});
    }
    squeezerFree(s);
}

// A writer that fails and a progress hook that stops the stream end it at the same item, with
// the same status.
TEST(SplitSqueeze, WriteErrorsAndStopsEndTheSameStream) {
    Squeezer* s = squeezerCreate(BLOCK_MAX);
    const Bytes input = makeText(17, 200000) + Bytes(60000, 0) + makeRecords(18, 100000);
    for (std::uint32_t limit : {1u, 5000u, 40000u}) {
        SCOPED_TRACE("output limit " + std::to_string(limit));
        Settings run{4, '5', false};
        run.outputLimit = limit;
        expectSame(s, input, run, {4096, 25000});
    }
    for (std::size_t stop : {std::size_t{1}, std::size_t{2}, std::size_t{9}, std::size_t{30}}) {
        SCOPED_TRACE("stop at report " + std::to_string(stop));
        Settings run{3, '5', false};
        run.stopAt = stop;
        expectSame(s, input, run, {4096, 25000});
    }
    squeezerFree(s);
}

// The chunks of items held at once while segments are parsed and joined one after the other.
int chunksHeld = 0;
int chunksHeldMost = 0;
void* takeCountedChunk(std::size_t bytes) {
    if (++chunksHeld > chunksHeldMost) chunksHeldMost = chunksHeld;
    return std::malloc(bytes);
}
void giveCountedChunk(void* chunk) {
    --chunksHeld;
    std::free(chunk);
}

// A lead that the next segments do not meet for a long way (a run of one byte, here of ten times
// the items a chunk holds) gives its chunks back as they are written: the chunks held stay a few
// however long the run, and the stream is the one-pass squeezer's.
TEST(SplitSqueeze, ChunksHeldStayFewThroughALongRun) {
    const Bytes input = makeText(19, 40000) + Bytes(22000000, 0) + makeText(20, 40000);
    const auto size = static_cast<std::uint32_t>(input.size());
    const std::uint32_t length = 65536;
    const SqueezeOptions options{4, '5', false};
    Squeezer* s = squeezerCreate(BLOCK_MAX);
    ASSERT_NE(s, nullptr);
    const Outcome one = squeezeWith(s, input, Settings{4, '5', false}, 0);

    const SplitMemory counted{takeCountedChunk, giveCountedChunk};
    SplitSegment* spare[2] = {splitSegmentCreate(&counted), splitSegmentCreate(&counted)};
    ASSERT_NE(spare[0], nullptr);
    ASSERT_NE(spare[1], nullptr);
    int free = 2;
    MemoryOutput out{nullptr, 0, 0, 0};
    const CodecWriter writer = memoryWriter(&out);
    SplitWriter w;
    splitWriteBegin(&w, s, &options, size, &writer, nullptr);
    for (std::uint32_t k = 0; k < splitSegmentCount(size, length); ++k) {
        SplitSegment* g = spare[--free];
        ASSERT_TRUE(splitSegmentParse(g, &options, input.data(), size,
                                      splitSegmentBounds(size, length, k)));
        SplitSegment* released = splitWriteJoin(&w, g);
        if (released != nullptr) spare[free++] = released;
    }
    SplitSegment* held = nullptr;
    SqueezeTotals totals;
    EXPECT_EQ(splitWriteFinish(&w, &totals, &held), CODEC_OK);
    if (held != nullptr) spare[free++] = held;
    EXPECT_LE(chunksHeldMost, 4);
    EXPECT_EQ(totals.packedBytes, one.totals.packedBytes);
    EXPECT_TRUE(Bytes(out.data, out.data + out.size) == one.stream);
    memoryOutputFree(&out);
    for (int i = 0; i < free; ++i) splitSegmentFree(spare[i]);
    EXPECT_EQ(chunksHeld, 0);
    squeezerFree(s);
}

}  // namespace
