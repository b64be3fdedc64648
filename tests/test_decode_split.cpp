// A stream decoded in parts against the chunked decoder: over kinds of input, methods and levels,
// streams of short blocks, damaged and cut streams, and any number of parts, a decode in parts
// that succeeds gives the bytes the chunked decoder gives, and it succeeds on every stream our
// encoder writes. Then t, x and p of archives with entries large enough to be decoded in parts:
// the same lines, exit code and files whatever the number of threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "codec/decode.h"
#include "codec/decode_split.h"
#include "codec/memory_io.h"
#include "codec/squeeze.h"
#include "harness.h"
#include "support_codec.h"
#include "support_entryops.h"
#include "support_fault.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Segments of items from malloc, small enough that a part fills several.
struct Segments {
    std::vector<SplitItems*> taken;
    std::uint32_t bytes;
    ~Segments() {
        for (SplitItems* s : taken) std::free(s);
    }
};

SplitItems* takeSegment(void* user) {
    Segments* all = static_cast<Segments*>(user);
    auto* block = static_cast<std::uint8_t*>(std::malloc(sizeof(SplitItems) + all->bytes));
    SplitItems* s = reinterpret_cast<SplitItems*>(block);
    *s = SplitItems{block + sizeof(SplitItems), all->bytes, 0, 0, nullptr};
    all->taken.push_back(s);
    return s;
}

bool appendBytes(void* user, const std::uint8_t* data, std::uint32_t n) {
    static_cast<Bytes*>(user)->insert(static_cast<Bytes*>(user)->end(), data, data + n);
    return true;
}

struct Decoded {
    CodecStatus status;
    Bytes bytes;
};

Decoded decodeWhole(const Bytes& stream, int method, std::uint32_t size) {
    static Unsqueezer u;
    Decoded d{CODEC_OK, {}};
    MemoryInput in{stream.data(), static_cast<std::uint32_t>(stream.size()), 0};
    const CodecWriter writer{appendBytes, &d.bytes};
    d.status = unsqueezeFromMemory(&u, method, &in, size, &writer);
    return d;
}

// Decodes in parts; true with the bytes when that succeeded. Parts see their bytes through a
// window that holds little more than a block's reach, or a large one.
bool decodeInParts(const Bytes& stream, int method, std::uint32_t size, int parts, Bytes* out) {
    static Unsqueezer u;
    Bytes padded = stream;
    padded.resize(stream.size() + SPLIT_STREAM_PAD);
    Segments segments{{}, SPLIT_SEGMENT_MIN + 4096};
    const SplitStore store{takeSegment, &segments};
    Bytes window(parts % 2 != 0 ? SPLIT_WINDOW_MIN + 50000 : 1u << 20);
    const CodecWriter writer{appendBytes, out};
    return splitDecodeMemory(&u, padded.data(), static_cast<std::uint32_t>(stream.size()), method,
                             parts, size, &store, window.data(),
                             static_cast<std::uint32_t>(window.size()), &writer);
}

Bytes squeezed(const Bytes& input, int method, int level, int blockLimit = 0) {
    if (blockLimit == 0) {
        const SqueezeResult r = squeezeMemory(input, method, level);
        EXPECT_FALSE(r.failed);
        return r.stream;
    }
    Squeezer* s = squeezerCreate(blockLimit);
    const SqueezeResult r = squeezeMemory(input, method, level, false, s);
    squeezerFree(s);
    EXPECT_FALSE(r.failed);
    return r.stream;
}

constexpr int PART_COUNTS[] = {1, 2, 3, 8, 9};

// Every part count must succeed on the stream and give what the chunked decoder gives.
void expectPartsDecode(const Bytes& stream, int method, const Bytes& input) {
    const auto size = static_cast<std::uint32_t>(input.size());
    const Decoded whole = decodeWhole(stream, method, size);
    ASSERT_EQ(whole.status, CODEC_OK);
    ASSERT_TRUE(whole.bytes == input);
    for (int parts : PART_COUNTS) {
        SCOPED_TRACE("parts " + std::to_string(parts));
        Bytes out;
        EXPECT_TRUE(decodeInParts(stream, method, size, parts, &out));
        EXPECT_TRUE(out == input);
    }
}

// A decode in parts may give up on the stream; when it does not, it has the chunked decoder's
// verdict (no failure) and bytes.
void expectPartsAgree(const Bytes& stream, int method, std::uint32_t size) {
    const Decoded whole = decodeWhole(stream, method, size);
    for (int parts : PART_COUNTS) {
        SCOPED_TRACE("parts " + std::to_string(parts));
        Bytes out;
        if (!decodeInParts(stream, method, size, parts, &out)) continue;
        EXPECT_EQ(whole.status, CODEC_OK);
        EXPECT_TRUE(out == whole.bytes);
    }
}

Bytes concat(std::vector<Bytes> pieces) {
    Bytes all;
    for (const Bytes& p : pieces) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Noise that Huffman codes still shorten: almost all literals.
Bytes sixtyFour(Bytes b) {
    for (std::uint8_t& c : b) c = static_cast<std::uint8_t>(0x20 + (c & 0x3F));
    return b;
}

TEST(DecodeInParts, SameBytesAsTheChunkedDecoder) {
    const struct Input {
        const char* label;
        Bytes bytes;
    } inputs[] = {
        {"text", makeText(1, 700000)},
        {"noise of 64 values", sixtyFour(makeRandom(2, 300000))},
        {"records", makeRecords(3, 500000)},
        {"mixed, with runs", concat({makeText(4, 150000), Bytes(90000, 0), makeRandom(5, 60000),
                                     Bytes(40000, 'x'), makeRecords(6, 120000)})},
        // One block and a last block of a few items.
        {"one block", makeText(7, 9000)},
        {"a tiny last block", concat({makeRecords(8, 250000), bytesOf("tail")})},
        {"starts with spaces and zeros",
         concat({Bytes(300, ' '), Bytes(200, 0), makeText(9, 200000)})},
    };
    for (const Input& in : inputs) {
        for (int method = 1; method <= 4; ++method) {
            for (int level : {'0', '5', '9'}) {
                SCOPED_TRACE(std::string(in.label) + ", method " + std::to_string(method) +
                             ", level " + static_cast<char>(level));
                expectPartsDecode(squeezed(in.bytes, method, level), method, in.bytes);
            }
        }
    }
}

TEST(DecodeInParts, BlocksOfFewerItemsAreParsedInOrder) {
    // No block but the last is of BLOCK_MAX items, so no part finds a start of its own: the parts
    // are parsed one after another from where the one before ended.
    const Bytes input = concat({makeText(10, 400000), makeRecords(11, 200000)});
    for (int blockLimit : {2048, 5000}) {
        SCOPED_TRACE(blockLimit);
        expectPartsDecode(squeezed(input, 4, '5', blockLimit), 4, input);
    }
}

TEST(DecodeInParts, DamagedAndCutStreamsAsTheChunkedDecoder) {
    const Bytes input = concat({makeText(12, 300000), makeRecords(13, 300000)});
    const Bytes good = squeezed(input, 4, '5');
    const auto size = static_cast<std::uint32_t>(input.size());
    const struct Damage {
        const char* label;
        std::size_t at;  // as a fraction of the stream, in thousandths
        std::size_t length;
        std::uint8_t mask;
    } damages[] = {
        {"a flipped bit early", 100, 1, 0x10},
        {"a flipped bit in the middle", 500, 1, 0x01},
        {"bytes cleared near the end", 950, 40, 0xFF},
        {"noise over a part start", 333, 3000, 0x5A},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.label);
        Bytes bad = good;
        const std::size_t at = bad.size() * d.at / 1000;
        for (std::size_t i = at; i < at + d.length && i < bad.size(); ++i)
            bad[i] = d.mask == 0xFF ? 0 : static_cast<std::uint8_t>(bad[i] ^ d.mask);
        expectPartsAgree(bad, 4, size);
    }
    // Cut short: the chunked decoder takes zero bits past the end.
    for (std::size_t cut : {1, 2, 9, 5000}) {
        SCOPED_TRACE("cut by " + std::to_string(cut));
        const Bytes shorter(good.begin(), good.end() - static_cast<std::ptrdiff_t>(cut));
        expectPartsAgree(shorter, 4, size);
    }
    // More output asked for than the stream holds, and less.
    expectPartsAgree(good, 4, size + 1000);
    expectPartsAgree(good, 4, size - 1000);
}

// t, x and p of an archive with entries large enough to be decoded in parts, whole and damaged:
// the same console bytes, exit code and files with one thread as with several.
TEST(DecodeInParts, CommandsAsWithOneThread) {
    const std::string big = sampleText(20, 6000000);
    const FixtureEntry good = squeezedEntry("BIG.TXT", big);
    FixtureEntry badCrc = good;
    badCrc.name = "BADCRC.TXT";
    badCrc.crc ^= 1;
    FixtureEntry broken = good;
    broken.name = "BROKEN.TXT";
    for (std::size_t i = broken.data.size() / 2; i < broken.data.size() / 2 + 64; ++i)
        broken.data[i] = static_cast<char>(broken.data[i] ^ 0x3C);
    FixtureEntry cut = good;
    cut.name = "CUT.TXT";
    cut.data.resize(cut.data.size() - 3);
    const struct Case {
        const char* label;
        std::string blocks;
    } cases[] = {
        {"whole", entryBlock(good) + entryBlock(good)},
        {"CRC error", entryBlock(good) + entryBlock(badCrc) + entryBlock(good)},
        {"corrupt stream", entryBlock(broken) + entryBlock(good)},
        {"cut stream", entryBlock(cut) + entryBlock(good)},
    };
    for (const Case& c : cases) {
        for (const char* command : {"t", "x", "p"}) {
            SCOPED_TRACE(std::string(c.label) + ", " + command);
            RunResult one;
            std::map<std::string, std::string> oneTree;
            for (const char* threads : {"1", "2", "6", "8"}) {
                SCOPED_TRACE(std::string("TUK_THREADS=") + threads);
                TempDir dir;
                writeFile(dir / "arc.tuk", archiveOf(c.blocks));
                RunOptions o;
                o.cwd = dir.path;
                o.env = {std::string("TUK_THREADS=") + threads};
                const RunResult r = runTuk({command, "arc"}, o);
                const std::map<std::string, std::string> tree = snapshotTree(dir.path);
                if (threads[0] == '1') {
                    one = r;
                    oneTree = tree;
                    continue;
                }
                EXPECT_EQ(r.exitCode, one.exitCode);
                EXPECT_TRUE(r.out == one.out);
                EXPECT_EQ(r.err, one.err);
                EXPECT_TRUE(tree == oneTree) << "the files left differ";
            }
        }
    }
}

}  // namespace
