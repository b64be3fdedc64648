// Tests of the decoder: streams written bit by bit here, checked against expected bytes and
// against a plain reference decoder that follows the stream definition one bit and one byte at
// a time; malformed streams must return CODEC_CORRUPT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/decode.h"
#include "codec/memory_io.h"
#include "codec/stream_tables.h"
#include "tuk/tuk.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lengths = std::vector<int>;

// ---------------------------------------------------------------------------------------------
// Writing streams.

struct BitWriter {
    Bytes out;
    int used = 8;  // bits used in out.back()
    void put(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            if ((value >> i) & 1) out.back() |= static_cast<std::uint8_t>(0x80 >> used);
            ++used;
        }
    }
};

// Canonical codes of a set of lengths (0 = unused).
std::vector<std::uint32_t> canonicalCodes(const Lengths& len) {
    int count[17] = {};
    for (int l : len) ++count[l];
    count[0] = 0;
    std::uint32_t next[18] = {};
    std::uint32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<std::uint32_t> codes(len.size());
    for (size_t s = 0; s < len.size(); ++s)
        if (len[s] > 0) codes[s] = next[len[s]]++;
    return codes;
}

// One code of a block: lengths, or a single symbol that takes zero bits.
struct Code {
    Lengths len;     // empty: single-symbol code
    int single = 0;  // the symbol of a single-symbol code
    std::vector<std::uint32_t> codes;
    void finish() {
        if (!len.empty()) codes = canonicalCodes(len);
    }
    void put(BitWriter& w, int s) const {
        if (!len.empty()) w.put(codes.at(s), len.at(s));
    }
};

Code singleCode(int v) {
    Code c;
    c.single = v;
    return c;
}
Code lengthCode(Lengths l) {
    Code c;
    c.len = std::move(l);
    c.finish();
    return c;
}

// One code length of a short code description.
void putShortLength(BitWriter& w, int l) {
    if (l < 7) {
        w.put(static_cast<std::uint32_t>(l), 3);
    } else {
        w.put((1u << (l - 4)) - 1, l - 4);
        w.put(0, 1);
    }
}

// Short code description: the bit-length code (zero-run field after symbol 2) or the distance
// code, sent the way the encoder sends them.
void putShortCode(BitWriter& w, const Code& c, bool bitLengths) {
    if (c.len.empty()) {
        w.put(0, 5);
        w.put(static_cast<std::uint32_t>(c.single), 5);
        return;
    }
    int n = 0;
    for (size_t s = 0; s < c.len.size(); ++s)
        if (c.len[s] != 0) n = static_cast<int>(s) + 1;
    w.put(static_cast<std::uint32_t>(n), 5);
    for (int i = 0; i < n; ++i) {
        putShortLength(w, c.len[i]);
        if (bitLengths && i == 2) {
            int z = 0;
            while (z < 3 && (3 + z >= n || c.len[3 + z] == 0)) ++z;
            w.put(static_cast<std::uint32_t>(z), 2);
            i += z;
        }
    }
}

// The bit-length symbols (with their extra fields) that send a list of symbol code lengths.
struct LengthItem {
    int sym;
    int extraBits = 0;
    std::uint32_t extra = 0;
    std::vector<std::uint32_t> sevens = {};  // symbol 2: its 7-bit fields
};

std::vector<LengthItem> lengthItems(const Lengths& len) {
    int n = 0;
    for (size_t s = 0; s < len.size(); ++s)
        if (len[s] != 0) n = static_cast<int>(s) + 1;
    std::vector<LengthItem> items;
    for (int i = 0; i < n;) {
        if (len[i] != 0) {
            items.push_back({len[i] + 2});
            ++i;
            continue;
        }
        int run = 0;
        while (i + run < n && len[i + run] == 0) ++run;
        i += run;
        if (run <= 2) {
            for (int k = 0; k < run; ++k) items.push_back({0});
        } else if (run <= 18) {
            items.push_back({1, 4, static_cast<std::uint32_t>(run - 3)});
        } else if (run == 19) {
            items.push_back({0});
            items.push_back({1, 4, 15});
        } else {
            LengthItem it{2};
            int rest = run - 20;
            while (rest >= 127) {
                it.sevens.push_back(127);
                rest -= 127;
            }
            it.sevens.push_back(static_cast<std::uint32_t>(rest));
            items.push_back(it);
        }
    }
    return items;
}

// A random complete code over `used` symbols of an alphabet, no longer than maxLen bits.
Lengths randomCode(std::mt19937& rng, int alphabet, const std::vector<int>& used, int maxLen) {
    std::vector<int> depths{0};
    while (depths.size() < used.size()) {
        size_t k = rng() % depths.size();
        if (depths[k] >= maxLen) continue;
        ++depths[k];
        depths.push_back(depths[k]);
    }
    std::shuffle(depths.begin(), depths.end(), rng);
    Lengths len(alphabet, 0);
    for (size_t i = 0; i < used.size(); ++i) len[used[i]] = depths[i];
    return len;
}

// A symbol code in which the literals runLits take runLength bits each and most of the code space
// (as in data that barely compresses), and `others` share the rest, down to 16 bits.
Lengths runCode(std::mt19937& rng, int runLength, const std::vector<int>& runLits,
                const std::vector<int>& others) {
    std::vector<int> depths((size_t{1} << runLength) - runLits.size(), runLength);
    while (depths.size() < others.size()) {
        size_t k = rng() % depths.size();
        if (depths[k] >= 16) continue;
        ++depths[k];
        depths.push_back(depths[k]);
    }
    std::shuffle(depths.begin(), depths.end(), rng);
    Lengths len(SYMBOL_COUNT, 0);
    for (int s : runLits) len[s] = runLength;
    for (size_t i = 0; i < others.size(); ++i) len[others[i]] = depths[i];
    return len;
}

// The bit-length code for a list of length items: a fixed complete code over all 19 symbols, a
// random one over the symbols used, or a single symbol.
Code bitLengthCodeFor(const std::vector<LengthItem>& items, std::mt19937* rng) {
    std::vector<int> used;
    for (const LengthItem& it : items)
        if (std::find(used.begin(), used.end(), it.sym) == used.end()) used.push_back(it.sym);
    if (used.size() == 1) return singleCode(used[0]);
    if (rng != nullptr) return lengthCode(randomCode(*rng, BITLEN_COUNT, used, 16));
    Lengths l(BITLEN_COUNT, 5);  // 13 codes of 4 bits and 6 of 5 fill the code space
    for (int s = 0; s < 13; ++s) l[s] = 4;
    return lengthCode(l);
}

struct Item {
    int sym;                     // 0..510
    std::uint32_t lenExtra = 0;  // extra bits of a length symbol
    int dist = 0;                // distance class
    std::uint32_t distExtra = 0;
};

struct Block {
    Code sym;   // symbol code (lengths over 511 symbols, or single)
    Code dist;  // distance code (lengths over 31 classes, or single)
    std::vector<Item> items;
    int itemCount = -1;  // what the header says (-1: items.size())
    std::mt19937* bitLenRng = nullptr;
};

int lengthExtraBits(int method, int sym) {
    if (sym < 256) return 0;
    if (method <= 2) return sym >= PAIRED_LENGTH_SYMBOL ? 1 : 0;
    return sym - 256 < LENGTH_CLASS_COUNT ? LENGTH_EXTRA[sym - 256] : 0;  // none past the table
}
int distExtraBits(int method, int cls) {
    if (method == 1 || method == 3) return cls < 16 ? DIST_EXTRA_1[cls] : 0;
    return cls < DIST_COUNT ? DIST_EXTRA_2[cls] : 0;
}

void putBlock(BitWriter& w, int method, const Block& b) {
    w.put(static_cast<std::uint32_t>(b.itemCount >= 0 ? b.itemCount : b.items.size()), 14);
    if (b.sym.len.empty()) {
        putShortCode(w, singleCode(0), true);
        w.put(0, 9);
        w.put(static_cast<std::uint32_t>(b.sym.single), 9);
    } else {
        std::vector<LengthItem> li = lengthItems(b.sym.len);
        Code bl = bitLengthCodeFor(li, b.bitLenRng);
        putShortCode(w, bl, true);
        int n = 0;
        for (size_t s = 0; s < b.sym.len.size(); ++s)
            if (b.sym.len[s] != 0) n = static_cast<int>(s) + 1;
        w.put(static_cast<std::uint32_t>(n), 9);
        for (const LengthItem& it : li) {
            bl.put(w, it.sym);
            if (it.extraBits > 0) w.put(it.extra, it.extraBits);
            for (std::uint32_t k : it.sevens) w.put(k, 7);
        }
    }
    putShortCode(w, b.dist, false);
    for (const Item& it : b.items) {
        b.sym.put(w, it.sym);
        if (it.sym < 256) continue;
        if (int e = lengthExtraBits(method, it.sym)) w.put(it.lenExtra, e);
        b.dist.put(w, it.dist);
        if (int e = distExtraBits(method, it.dist)) w.put(it.distExtra, e);
    }
}

Bytes stream(int method, const std::vector<Block>& blocks) {
    BitWriter w;
    for (const Block& b : blocks) putBlock(w, method, b);
    return w.out;
}

// ---------------------------------------------------------------------------------------------
// Reference decoder: one bit and one byte at a time, straight from the stream definition.

// Canonical decoding one bit at a time; an empty length list is a single-symbol code.
struct RefCode {
    std::vector<int> count = std::vector<int>(17, 0);
    std::vector<int> sorted;  // symbols by length, then number
    int single = 0;
    bool lengths = false;
    void set(const Lengths& len) {
        lengths = std::any_of(len.begin(), len.end(), [](int l) { return l != 0; });
        single = 0;  // all lengths 0: symbol 0 in zero bits
        std::fill(count.begin(), count.end(), 0);
        sorted.clear();
        for (int l = 1; l <= 16; ++l)
            for (size_t s = 0; s < len.size(); ++s)
                if (len[s] == l) {
                    ++count[l];
                    sorted.push_back(static_cast<int>(s));
                }
    }
};

struct RefDecoder {
    const Bytes& in;
    int method;
    size_t bitPos = 0;
    std::uint8_t win[WINDOW_SIZE];
    int itemsLeft = 0;
    RefCode sym, dist;
    std::uint32_t pending = 0, src = 0;

    RefDecoder(const Bytes& b, int m) : in(b), method(m) {
        std::memset(win, 0, sizeof win);
        std::memset(win + WINDOW_SIZE - 64, ' ', 64);
    }
    std::uint32_t bit() {
        size_t byte = bitPos / 8;
        std::uint32_t v = byte < in.size() ? (in[byte] >> (7 - bitPos % 8)) & 1 : 0;
        ++bitPos;
        return v;
    }
    std::uint32_t bits(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | bit();
        return v;
    }
    int decode(const RefCode& c) {
        if (!c.lengths) return c.single;
        int code = 0, first = 0, index = 0;
        for (int l = 1; l <= 16; ++l) {
            code |= static_cast<int>(bit());
            if (code - first < c.count[l]) return c.sorted[index + code - first];
            index += c.count[l];
            first = (first + c.count[l]) << 1;
            code <<= 1;
        }
        ADD_FAILURE() << "no code matches";
        return 0;
    }
    void readShort(bool bitLengths, RefCode& c) {
        int n = static_cast<int>(bits(5));
        if (n == 0) {
            c.lengths = false;
            c.single = static_cast<int>(bits(5));
            return;
        }
        Lengths len(32, 0);
        for (int i = 0; i < n; ++i) {
            int l = static_cast<int>(bits(3));
            if (l == 7)
                while (bit()) ++l;
            len[i] = l;
            if (bitLengths && i == 2) i += static_cast<int>(bits(2));
        }
        len.resize(bitLengths ? BITLEN_COUNT : DIST_COUNT);
        c.set(len);
    }
    void readHeader() {
        itemsLeft = static_cast<int>(bits(14));
        RefCode bl;
        readShort(true, bl);
        int n = static_cast<int>(bits(9));
        if (n == 0) {
            sym.lengths = false;
            sym.single = static_cast<int>(bits(9));
        } else {
            Lengths len(SYMBOL_COUNT, 0);
            for (int i = 0; i < n;) {
                int c = decode(bl);
                if (c == 0) {
                    ++i;
                } else if (c == 1) {
                    i += static_cast<int>(bits(4)) + 3;
                } else if (c == 2) {
                    i += 20;
                    std::uint32_t k;
                    do {
                        k = bits(7);
                        i += static_cast<int>(k);
                    } while (k == 127);
                } else {
                    len[i++] = c - 2;
                }
            }
            sym.set(len);
        }
        readShort(false, dist);
    }
    void unsqueeze(std::uint32_t count) {
        std::uint32_t r = 0;
        for (;;) {
            while (pending > 0) {
                if (r == count) return;
                win[r++] = win[src];
                src = (src + 1) % WINDOW_SIZE;
                --pending;
            }
            if (r == count) return;
            if (itemsLeft == 0) readHeader();
            --itemsLeft;
            std::uint32_t c = static_cast<std::uint32_t>(decode(sym));
            if (c < 256) {
                win[r++] = static_cast<std::uint8_t>(c);
                continue;
            }
            std::uint32_t length;
            if (method <= 2)
                length = c < 448 ? c - 253 : 2 * (c - 448) + 195 + bits(1);
            else
                length = 3 + LENGTH_BASE[c - 256] + bits(LENGTH_EXTRA[c - 256]);
            int d = decode(dist);
            bool one = method == 1 || method == 3;
            std::uint32_t v = (one ? DIST_BASE_1[d] : DIST_BASE_2[d]) +
                              bits(one ? DIST_EXTRA_1[d] : DIST_EXTRA_2[d]);
            pending = length;
            src = (r + 2 * WINDOW_SIZE - v - 1) % WINDOW_SIZE;
        }
    }
};

// Calls unsqueeze-like `call` in chunks of 32768 (the last one shorter) and collects the bytes.
Bytes chunked(std::uint32_t size, const std::function<const std::uint8_t*(std::uint32_t)>& call) {
    Bytes out;
    for (std::uint32_t left = size; left > 0;) {
        std::uint32_t n = std::min<std::uint32_t>(left, WINDOW_SIZE);
        const std::uint8_t* win = call(n);
        out.insert(out.end(), win, win + n);
        left -= n;
    }
    return out;
}

Bytes referenceDecode(const Bytes& s, int method, std::uint32_t size) {
    auto ref = std::make_unique<RefDecoder>(s, method);
    return chunked(size, [&](std::uint32_t n) {
        ref->unsqueeze(n);
        return ref->win;
    });
}

// Decodes with the real decoder from memory that holds the stream, then `trailer`; the packed
// size is `packed` (default: the stream's size). Checks that unsqueezeFinish leaves the reader
// right after the stream.
Bytes decode(const Bytes& s, int method, std::uint32_t size, const Bytes& trailer = {},
             std::int64_t packed = -1) {
    Bytes data = s;
    data.insert(data.end(), trailer.begin(), trailer.end());
    MemoryInput in{data.data(), static_cast<std::uint32_t>(data.size()), 0};
    const CodecReader reader = memoryReader(&in);
    auto u = std::make_unique<Unsqueezer>();
    unsqueezeStart(
        u.get(), method,
        packed >= 0 ? static_cast<std::uint32_t>(packed) : static_cast<std::uint32_t>(s.size()),
        &reader);
    Bytes out = chunked(size, [&](std::uint32_t n) {
        EXPECT_EQ(unsqueezeChunk(u.get(), n), CODEC_OK);
        return u->window;
    });
    EXPECT_EQ(unsqueezeFinish(u.get()), CODEC_OK);
    EXPECT_EQ(Bytes(data.begin() + in.pos, data.end()), trailer);
    return out;
}

Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// ---------------------------------------------------------------------------------------------
// Items and blocks.

// A complete code that gives the used symbols lengths as equal as possible.
Code flatCode(int alphabet, std::vector<int> used) {
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    int k = static_cast<int>(used.size());
    int depth = 0;
    while ((1 << depth) < k) ++depth;
    int shallow = (1 << depth) - k;  // these get one bit less
    Lengths len(alphabet, 0);
    for (int i = 0; i < k; ++i) len[used[i]] = i < shallow ? depth - 1 : depth;
    return lengthCode(len);
}

// A block of the given items with flat codes, or single-symbol codes where one symbol is used.
Block flatBlock(const std::vector<Item>& items) {
    std::vector<int> syms, dists;
    for (const Item& it : items) {
        syms.push_back(it.sym);
        if (it.sym >= 256) dists.push_back(it.dist);
    }
    for (auto* v : {&syms, &dists}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    Block b;
    b.sym = syms.size() == 1 ? singleCode(syms[0]) : flatCode(SYMBOL_COUNT, syms);
    b.dist =
        dists.size() <= 1 ? singleCode(dists.empty() ? 0 : dists[0]) : flatCode(DIST_COUNT, dists);
    b.items = items;
    return b;
}

std::vector<Item> literals(const std::string& s) {
    std::vector<Item> v;
    for (unsigned char c : s) v.push_back({c});
    return v;
}

// A method 3/4 match of any length 3..386 and distance 1..32768.
Item match4(int length, int distance, int method = 4) {
    Item it{};
    int k = 0;
    while (k + 1 < LENGTH_CLASS_COUNT && 3 + LENGTH_BASE[k + 1] <= length) ++k;
    it.sym = 256 + k;
    it.lenExtra = static_cast<std::uint32_t>(length - 3 - LENGTH_BASE[k]);
    const std::uint16_t* base = method == 3 ? DIST_BASE_1 : DIST_BASE_2;
    int classes = method == 3 ? 16 : 31;
    int d = 0;
    while (d + 1 < classes && base[d + 1] <= distance - 1) ++d;
    it.dist = d;
    it.distExtra = static_cast<std::uint32_t>(distance - 1 - base[d]);
    return it;
}

// Splits items into blocks of at most BLOCK_MAX with flat codes.
std::vector<Block> flatBlocks(const std::vector<Item>& items) {
    std::vector<Block> blocks;
    for (size_t i = 0; i < items.size(); i += BLOCK_MAX) {
        size_t end = std::min(items.size(), i + BLOCK_MAX);
        blocks.push_back(flatBlock(std::vector<Item>(items.begin() + i, items.begin() + end)));
    }
    return blocks;
}

// ---------------------------------------------------------------------------------------------

TEST(Decode, SingleSymbolCodesTakeNoBits) {
    struct Case {
        const char* what;
        int method;
        std::vector<Block> blocks;
        std::string expected;
    };
    Block x = flatBlock(literals("x"));
    // Methods 1 and 2: symbol 449 means length 197 or 198 and still sends its one extra bit.
    Block paired = flatBlock({{449, 1, 0, 0}, {449, 0, 0, 0}});
    std::vector<Case> cases = {
        {"literals", 4, {flatBlock(literals("AAAAA"))}, "AAAAA"},
        {"paired length extra bit, method 2", 2, {x, paired}, std::string(1 + 198 + 197, 'x')},
        {"paired length extra bit, method 1", 1, {x, paired}, std::string(1 + 198 + 197, 'x')},
        {"match symbol at the start", 3, {flatBlock({match4(3, 1, 3)})}, "   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes s = stream(c.method, c.blocks);
        auto size = static_cast<std::uint32_t>(c.expected.size());
        EXPECT_EQ(decode(s, c.method, size), B(c.expected));
        EXPECT_EQ(referenceDecode(s, c.method, size), B(c.expected));
    }
    // Count, both single short codes and the single symbol code: 14 + 10 + 18 + 10 bits.
    EXPECT_EQ(stream(4, {flatBlock(literals("AAAAA"))}).size(), 7u);
}

TEST(Decode, PrehistoryIsSixtyFourSpacesAfterZeros) {
    struct Case {
        std::vector<Item> items;
        std::string expected;
    };
    const std::string z(1, '\0');
    std::vector<Case> cases = {
        {{match4(10, 1)}, std::string(10, ' ')},
        {{match4(3, 64)}, "   "},
        {{match4(3, 65)}, z + "  "},
        {{match4(3, 67)}, z + z + z},
        {{match4(12, 66)}, z + z + std::string(10, ' ')},
        {{match4(3, 32768)}, z + z + z},
        {{{'a'}, {'b'}, {'c'}, {'d'}, {'e'}, match4(5, 7)}, "abcde  abc"},  // source wraps to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Bytes s = stream(4, {flatBlock(c.items)});
        auto size = static_cast<std::uint32_t>(c.expected.size());
        EXPECT_EQ(decode(s, 4, size), B(c.expected));
    }
}

TEST(Decode, CodeLengthFormsAndZeroRuns) {
    // Literals 'a' and 'u' and 0x8A and the method 2 match symbols 286 and 439, with zero runs
    // of 97, 19, 20, 147 (fields 127, 0) and 152 (127, 5) code lengths between them.
    {
        Block b = flatBlock({{'a'}, {'u'}, {0x8A}, {286, 0, 0, 0}, {439, 0, 0, 0}});
        Bytes s = stream(2, {b});
        std::string expected = "au" + std::string(1 + 33 + 186, '\x8A');
        EXPECT_EQ(decode(s, 2, static_cast<std::uint32_t>(expected.size())), B(expected));
    }
    // Code lengths 1..15 and two of 16 (escapes 1110 .. twelve ones and a zero, and codes past
    // the first lookup level) in the symbol code and in the distance code.
    {
        Lengths symLen(SYMBOL_COUNT, 0), distLen(DIST_COUNT, 0);
        const std::string lits = "abcdefghijklmnop";
        for (int i = 0; i < 16; ++i) symLen[static_cast<unsigned char>(lits[i])] = i + 1;
        symLen[264] = 16;  // lengths 11 and 12
        for (int d = 0; d < 16; ++d) distLen[d] = d + 1;
        distLen[16] = 16;
        distLen[6] = 15;  // distances 8 and 9 (7 bits)
        distLen[14] = 7;
        Block b;
        b.sym = lengthCode(symLen);
        b.dist = lengthCode(distLen);
        b.items = literals(lits);
        b.items.push_back({264, 1, 6, 0});    // length 12, distance 8
        b.items.push_back({264, 0, 15, 0});   // length 11, distance 130: zeros
        b.items.push_back({264, 1, 16, 63});  // length 12, distance 257: zeros
        b.items.push_back({264, 0, 11, 9});   // length 11, distance 43: "ijklmnopijk"
        b.items.push_back({264, 0, 14, 0});   // length 11, distance 98: spaces
        Bytes s = stream(4, {b});
        std::string expected =
            lits + "ijklmnopijkl" + std::string(23, '\0') + "ijklmnopijk" + std::string(11, ' ');
        EXPECT_EQ(decode(s, 4, static_cast<std::uint32_t>(expected.size())), B(expected));
        EXPECT_EQ(referenceDecode(s, 4, static_cast<std::uint32_t>(expected.size())), B(expected));
    }
}

TEST(Decode, BitLengthCodeOfThreeSymbolsAndAllZeroSymbolCode) {
    // Bit-length code n = 3 (lengths 1, 2, 2) with z = 3; the symbol lengths are zero runs only,
    // 18 + 1 + 6 of them, so every length is 0 and the code gives literal 0 in zero bits.
    BitWriter w;
    w.put(4, 14);
    w.put(3, 5);
    putShortLength(w, 1);
    putShortLength(w, 2);
    putShortLength(w, 2);
    w.put(3, 2);
    w.put(25, 9);
    w.put(2, 2);  // symbol 1: r = 15
    w.put(15, 4);
    w.put(0, 1);  // symbol 0
    w.put(2, 2);  // symbol 1: r = 3
    w.put(3, 4);
    w.put(0, 5);  // distance code: single class 0
    w.put(0, 5);
    w.put(0x5555, 16);  // trailing bits that no item uses
    EXPECT_EQ(decode(w.out, 4, 4), Bytes(4, 0));
}

// A stream long enough for several chunks: "0123456789" repeated by matches up to 32768 bytes,
// then literals and matches around the chunk boundary.
std::vector<Item> acrossChunks(std::vector<Item> tail, int upTo) {
    std::vector<Item> items = literals("0123456789");
    int pos = 10;
    while (pos < upTo) {
        int n = std::min(300, upTo - pos);
        items.push_back(match4(n, 10));
        pos += n;
    }
    items.insert(items.end(), tail.begin(), tail.end());
    return items;
}

std::string pattern(int from, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + (from + i) % 10);
    return s;
}

TEST(Decode, MatchesAcrossChunks) {
    const Item top{256, 0, 30, 8191};  // length 3
    struct Case {
        const char* what;
        std::vector<Item> items;
        std::uint32_t size;
        std::string last;  // the bytes from 32750 on
    };
    std::vector<Case> cases = {
        {"match straddles two chunks", acrossChunks({match4(20, 7), {'Z'}}, 32760), 32781,
         pattern(32750, 10) + pattern(32753, 7) + pattern(32753, 7) + pattern(32753, 6) + "Z"},
        {"last chunk ends inside a match", acrossChunks({match4(20, 7), {'Z'}}, 32760), 32775,
         pattern(32750, 10) + pattern(32753, 7) + pattern(32753, 7) + pattern(32753, 1)},
        {"source wraps from 32767 to 0", acrossChunks({{'A'}, {'B'}, match4(10, 5)}, 32768), 32780,
         pattern(32750, 18) + "AB" + pattern(32765, 3) + "AB" + pattern(32765, 3) + "AB"},
        {"match ends at the chunk end", acrossChunks({match4(8, 10), {'Y'}}, 32760), 32769,
         pattern(32750, 18) + "Y"},
        // Class 30 with all extra bits set is the distance 32769, one more than the window
        // holds: taken round the window, it lands on the byte just written.
        {"top distance value inside a chunk", acrossChunks({top, {'Z'}}, 32760), 32764,
         pattern(32750, 10) + "999Z"},
        {"top distance value at a chunk's first byte", acrossChunks({top, {'Z'}}, 32768), 32772,
         pattern(32750, 18) + "777Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes s = stream(4, flatBlocks(c.items));
        Bytes out = decode(s, 4, c.size);
        ASSERT_EQ(out.size(), c.size);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 32750), B(pattern(0, 32750)));
        EXPECT_EQ(Bytes(out.begin() + 32750, out.end()), B(c.last));
        EXPECT_EQ(out, referenceDecode(s, 4, c.size));
    }
}

// Chunks of any size, not only the whole ones callers ask for, each right behind the last: the
// window keeps its history before it and a whole chunk of room after it (the decode in parts
// makes its output there), and matches read the history across the moves to the area's start.
TEST(Decode, ChunksOfAnySizeKeepTheWindowsRoom) {
    std::vector<Item> items = literals("0123456789");
    for (int k = 0; k < 700; ++k) items.push_back(match4(300, 10 + k * 7919 % 32000));
    const std::uint32_t size = 10 + 700 * 300;
    const Bytes s = stream(4, flatBlocks(items));
    MemoryInput in{s.data(), static_cast<std::uint32_t>(s.size()), 0};
    const CodecReader reader = memoryReader(&in);
    auto u = std::make_unique<Unsqueezer>();
    unsqueezeStart(u.get(), 4, static_cast<std::uint32_t>(s.size()), &reader);
    const std::uint32_t counts[] = {32768, 1, 32767, 5, 32768, 32768, 32768, 1000, 32768};
    Bytes out;
    for (int k = 0; out.size() < size; ++k) {
        const std::uint32_t n =
            std::min<std::uint32_t>(counts[k % 9], size - static_cast<std::uint32_t>(out.size()));
        ASSERT_EQ(unsqueezeChunk(u.get(), n), CODEC_OK);
        EXPECT_GE(u->window - u->area, WINDOW_SIZE);
        EXPECT_LE(u->window + WINDOW_SIZE + UNSQUEEZE_SLACK, u->area + sizeof u->area);
        out.insert(out.end(), u->window, u->window + n);
    }
    EXPECT_EQ(out, referenceDecode(s, 4, size));
}

TEST(Decode, WideCopiesKeepTheHistoryAheadOfThem) {
    // A first chunk of varied bytes; in the second, each match is followed by one that reads
    // the old bytes just after it (distance close to 32768), which a copy running past the end
    // of the first match must not have changed.
    std::mt19937 rng(5);
    std::vector<Item> items;
    Bytes expected;
    for (int i = 0; i < WINDOW_SIZE; ++i) {
        int b = static_cast<int>(rng() % 256);
        items.push_back({b});
        expected.push_back(static_cast<std::uint8_t>(b));
    }
    auto addMatch = [&](int length, int distance) {
        items.push_back(match4(length, distance));
        for (int i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
    };
    addMatch(5, 200);     // source ahead in the window
    addMatch(10, 32763);  // reads the old bytes 10..19
    for (int i = 0; i < 100; ++i) items.push_back(literals("x")[0]), expected.push_back('x');
    addMatch(7, 50);      // source behind
    addMatch(12, 32766);  // reads the old bytes at 124..135
    addMatch(40, 20);     // overlapping, 16 or more apart
    addMatch(9, 32760);
    const auto size = static_cast<std::uint32_t>(expected.size());
    Bytes s = stream(4, flatBlocks(items));
    EXPECT_EQ(decode(s, 4, size), expected);
    EXPECT_EQ(referenceDecode(s, 4, size), expected);
}

TEST(Decode, ItemsOfNoBitsAcrossTheChunkEnd) {
    // Literals of a one-symbol code take no stream bits, so a run of them leaves the bit reader
    // as full as its last refill made it, all 64 bits at times; across the end of a chunk the next
    // chunk starts from there. The bits before the run are shifted a little for each case.
    for (int shift = 0; shift < 24; ++shift) {
        SCOPED_TRACE(shift);
        std::vector<Item> head = literals(std::string(1 + shift, 'a') + "bc");
        std::string expected(1 + shift, 'a');
        expected += "bc";
        while (expected.size() < WINDOW_SIZE - 1000) {
            head.push_back(match4(LONGEST_LENGTH, 1));
            expected += std::string(LONGEST_LENGTH, 'c');
        }
        // Varied literals after the run, so that the input is far from its end.
        std::string tail;
        for (int i = 0; i < 2000; ++i) tail += static_cast<char>('A' + (i * 7 + i / 13) % 50);
        Bytes s = stream(4, {flatBlock(head), flatBlock(literals(std::string(BLOCK_MAX, 'x'))),
                             flatBlock(literals(tail))});
        expected += std::string(BLOCK_MAX, 'x') + tail;
        const auto size = static_cast<std::uint32_t>(expected.size());
        EXPECT_EQ(decode(s, 4, size), B(expected));
    }
}

// No length class reaches past LONGEST_LENGTH, the room the decoder's fast loop keeps.
TEST(Decode, NoLengthClassReachesPastTheLongestLength) {
    int longest = 0;
    for (int k = 0; k < LENGTH_CLASS_COUNT; ++k)
        longest = std::max(longest, MIN_MATCH + LENGTH_BASE[k] + (1 << LENGTH_EXTRA[k]) - 1);
    EXPECT_EQ(longest, LONGEST_LENGTH);
}

TEST(Decode, DistanceTablesFollowTheMethod) {
    // Class 3 is distances 5..8 with two extra bits in methods 1 and 3, distance 4 without in
    // methods 2 and 4; the same bytes decode differently.
    Block b = flatBlock({{'a'}, {'b'}, {'c'}, {'d'}, {'e'}, {'f'}, {'g'}, {'h'}, {256, 0, 3, 2}});
    Bytes s = stream(1, {b});
    struct Case {
        int method;
        const char* expected;
        const std::uint16_t* base;
    };
    for (Case c : {Case{1, "abcdefghbcd", DIST_BASE_1}, Case{3, "abcdefghbcd", DIST_BASE_1},
                   Case{4, "abcdefghefg", DIST_BASE_2}, Case{3, "abcdefghbcd", DIST_BASE_1},
                   Case{2, "abcdefghefg", DIST_BASE_2}}) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(decode(s, c.method, 11), B(c.expected));
        EXPECT_EQ(distTablesOf(c.method).base[15], c.base[15]);
    }
}

TEST(Decode, EmptyRequestsAndEndOfStream) {
    Bytes s = stream(4, {flatBlock(literals("hello"))});
    // unsqueeze(0) reads nothing and decodes nothing.
    MemoryInput in{s.data(), static_cast<std::uint32_t>(s.size()), 0};
    const CodecReader reader = memoryReader(&in);
    auto u = std::make_unique<Unsqueezer>();
    unsqueezeStart(u.get(), 4, static_cast<std::uint32_t>(s.size()), &reader);
    EXPECT_EQ(unsqueezeChunk(u.get(), 0), CODEC_OK);
    EXPECT_EQ(in.pos, 0u);
    EXPECT_EQ(unsqueezeChunk(u.get(), 5), CODEC_OK);
    EXPECT_EQ(Bytes(u->window, u->window + 5), B("hello"));

    // An empty stream followed by the next block; a stream with bytes nothing reads.
    EXPECT_EQ(decode({}, 4, 0, B("next")), Bytes{});
    EXPECT_EQ(decode(s, 4, 5, B("next"), static_cast<std::int64_t>(s.size())), B("hello"));
    Bytes padded = s;
    padded.insert(padded.end(), 100, 0xEE);
    EXPECT_EQ(decode(padded, 4, 5, B("next")), B("hello"));
    EXPECT_EQ(decode(padded, 4, 2, B("next")), B("he"));
}

TEST(Decode, ShortStreamReadsZeroBits) {
    std::mt19937 rng(7);
    std::vector<Item> items;
    for (int i = 0; i < 3000; ++i)
        items.push_back(rng() % 3 ? Item{static_cast<int>('a' + rng() % 20)}
                                  : match4(3 + static_cast<int>(rng() % 40),
                                           1 + static_cast<int>(rng() % 200)));
    Bytes s = stream(4, {flatBlock(items)});
    for (size_t cut : {size_t{1}, size_t{9}, size_t{200}}) {
        SCOPED_TRACE(cut);
        Bytes shortened(s.begin(), s.end() - static_cast<std::ptrdiff_t>(cut));
        const std::uint32_t size = 20000;
        Bytes expected = referenceDecode(shortened, 4, size);
        // Fewer stream bytes than the full stream, and a file that ends before packedBytes.
        EXPECT_EQ(decode(shortened, 4, size), expected);
        EXPECT_EQ(decode(shortened, 4, size, {}, static_cast<std::int64_t>(s.size())), expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Random valid streams against the reference decoder.

struct RandomStream {
    Bytes bytes;
    std::uint32_t size = 0;  // bytes the items make
};

// With runLength (7 or 8), fifteen in sixteen of each block's items are literals of a code of
// that many bits that takes most of the code space, the others are the remaining literals and a
// few match symbols; with undefinedAt, the first block's item there is symbol 400 (undefined
// in methods 3 and 4).
RandomStream randomStream(std::mt19937& rng, int method, int blocks, int itemsPerBlock,
                          int runLength = 0, int undefinedAt = -1) {
    const bool classes = method >= 3;
    const int symMax = classes ? 286 : SYMBOL_COUNT;
    const int distMax = (method == 1 || method == 3) ? 16 : 31;
    std::vector<Block> bl;
    std::uint32_t size = 0;
    for (int b = 0; b < blocks; ++b) {
        std::vector<int> syms, dists, runLits;
        if (runLength != 0) {
            for (int s = 0; s < 256; ++s) syms.push_back(s);
            std::shuffle(syms.begin(), syms.end(), rng);
            runLits.assign(syms.begin(), syms.begin() + (15 << (runLength - 4)));
            syms.erase(syms.begin(), syms.begin() + static_cast<long>(runLits.size()));
            if (undefinedAt >= 0) syms.push_back(400);
        }
        const int nSyms = static_cast<int>(syms.size()) + 2 +
                          static_cast<int>(rng() % (runLength != 0 ? 20 : 120));
        while (static_cast<int>(syms.size()) < nSyms) {
            int s = rng() % 4 && runLength == 0 ? static_cast<int>(rng() % 256)
                                                : 256 + static_cast<int>(rng() % (symMax - 256));
            if (std::find(syms.begin(), syms.end(), s) == syms.end()) syms.push_back(s);
        }
        const int nDists = 1 + static_cast<int>(rng() % distMax);
        while (static_cast<int>(dists.size()) < nDists) {
            int d = static_cast<int>(rng() % distMax);
            if (std::find(dists.begin(), dists.end(), d) == dists.end()) dists.push_back(d);
        }
        Block blk;
        blk.sym = lengthCode(runLength != 0 ? runCode(rng, runLength, runLits, syms)
                                            : randomCode(rng, SYMBOL_COUNT, syms, 16));
        blk.dist =
            nDists == 1 ? singleCode(dists[0]) : lengthCode(randomCode(rng, DIST_COUNT, dists, 16));
        blk.bitLenRng = &rng;
        const int n = b + 1 == blocks ? 1 + static_cast<int>(rng() % itemsPerBlock) : itemsPerBlock;
        for (int i = 0; i < n; ++i) {
            Item it{runLength != 0 && rng() % 16 != 0 ? runLits[rng() % runLits.size()]
                                                      : syms[rng() % syms.size()]};
            if (undefinedAt >= 0 && it.sym == 400) it.sym = runLits[0];
            if (b == 0 && i == undefinedAt) it.sym = 400;
            if (it.sym >= 256) {
                int e = lengthExtraBits(method, it.sym);
                it.lenExtra = e ? rng() % (1u << e) : 0;
                it.dist = dists[rng() % dists.size()];
                e = distExtraBits(method, it.dist);
                it.distExtra = e ? rng() % (1u << e) : 0;
                if (!classes || it.sym - 256 < LENGTH_CLASS_COUNT)  // an undefined one makes none
                    size += classes        ? 3 + LENGTH_BASE[it.sym - 256] + it.lenExtra
                            : it.sym < 448 ? static_cast<std::uint32_t>(it.sym - 253)
                                           : 2 * (it.sym - 448) + 195 + it.lenExtra;
            } else {
                ++size;
            }
            blk.items.push_back(it);
        }
        bl.push_back(blk);
    }
    return {stream(method, bl), size};
}

TEST(Decode, RandomStreamsMatchTheReference) {
    std::mt19937 rng(20261214);
    for (int method = 1; method <= 4; ++method) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << "method " << method << " round " << round);
            const int itemsPerBlock = round == 2 ? BLOCK_MAX : 200 + static_cast<int>(rng() % 3000);
            RandomStream rs = randomStream(rng, method, 1 + round * 2, itemsPerBlock);
            EXPECT_EQ(decode(rs.bytes, method, rs.size),
                      referenceDecode(rs.bytes, method, rs.size));
            // Stopping anywhere, also inside the last match.
            const std::uint32_t part = rs.size - static_cast<std::uint32_t>(rng() % 300) % rs.size;
            EXPECT_EQ(decode(rs.bytes, method, part), referenceDecode(rs.bytes, method, part));
        }
    }
}

// Blocks of barely compressible data, which the fast loop reads four literals at a time: runs
// broken by other literals, by matches and by codes longer than the root table, at every place
// in a round, at block ends and chunk ends; and a symbol a method does not define amid them.
TEST(Decode, LiteralRunsMatchTheReference) {
    std::mt19937 rng(20261215);
    for (int method = 1; method <= 4; ++method) {
        for (int runLength : {7, 8}) {
            SCOPED_TRACE(testing::Message() << "method " << method << " runs of " << runLength);
            RandomStream rs =
                randomStream(rng, method, 4, 700 + static_cast<int>(rng() % 15000), runLength);
            EXPECT_EQ(decode(rs.bytes, method, rs.size),
                      referenceDecode(rs.bytes, method, rs.size));
            const std::uint32_t part = rs.size - static_cast<std::uint32_t>(rng() % 300) % rs.size;
            EXPECT_EQ(decode(rs.bytes, method, part), referenceDecode(rs.bytes, method, part));
            if (method < 3) continue;
            rs = randomStream(rng, method, 2, BLOCK_MAX, runLength,
                              2000 + static_cast<int>(rng() % 9000));
            std::uint8_t out[4];
            EXPECT_EQ(tuk_unsqueeze(method, rs.bytes.data(), rs.bytes.size(), out, sizeof out),
                      TUK_OK);
            std::vector<std::uint8_t> whole(rs.size);
            EXPECT_EQ(
                tuk_unsqueeze(method, rs.bytes.data(), rs.bytes.size(), whole.data(), whole.size()),
                TUK_ERR_CORRUPT);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Malformed streams.

TEST(Decode, MalformedStreamsAreCorrupt) {
    auto lengthsCode = [](std::initializer_list<std::pair<int, int>> l, int alphabet) {
        Lengths len(alphabet, 0);
        for (auto [s, n] : l) len[s] = n;
        return lengthCode(len);
    };
    auto block = [](Code sym, Code dist, std::vector<Item> items) {
        Block b;
        b.sym = std::move(sym);
        b.dist = std::move(dist);
        b.items = std::move(items);
        return b;
    };
    struct Case {
        const char* what;
        int method;
        Bytes stream;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, int method, Block b) {
        cases.push_back({what, method, stream(method, {b})});
    };
    add("incomplete symbol code", 4,
        block(lengthsCode({{'a', 2}, {'b', 2}, {'c', 2}}, SYMBOL_COUNT), singleCode(0),
              literals("a")));
    add("over-subscribed symbol code", 4,
        block(lengthsCode({{'a', 1}, {'b', 1}, {'c', 1}}, SYMBOL_COUNT), singleCode(0),
              literals("a")));
    add("over-subscribed to twice the code space", 4,
        block(lengthsCode({{'a', 1}, {'b', 1}, {'c', 1}, {'d', 1}}, SYMBOL_COUNT), singleCode(0),
              literals("a")));
    add("incomplete distance code", 4,
        block(singleCode('a'), lengthsCode({{0, 1}, {1, 2}}, DIST_COUNT), literals("a")));
    add("method 4 symbol above 285", 4, block(singleCode(286), singleCode(0), {{286}}));
    add("method 3 symbol 510", 3, block(singleCode(510), singleCode(0), {{510}}));
    add("symbol 511", 2, block(singleCode(511), singleCode(0), {{511}}));
    add("distance class 16 in method 1", 1, block(singleCode(256), singleCode(16), {{256}}));
    add("distance class 20 in method 3", 3,
        block(singleCode(256), lengthsCode({{0, 1}, {20, 1}}, DIST_COUNT), {{256, 0, 20, 0}}));
    add("distance class 31 in method 4", 4, block(singleCode(256), singleCode(31), {{256}}));
    {
        Block b = flatBlock(literals("ab"));
        b.itemCount = 0;
        add("block of no items", 4, b);
    }
    cases.push_back({"stream of zero bits", 4, Bytes{}});
    {
        BitWriter w;  // bit-length code: a length of thirteen one bits and a zero
        w.put(1, 14);
        w.put(1, 5);
        w.put(0x1FFF, 13);
        w.put(0, 1);
        cases.push_back({"length escape of 13 ones", 4, w.out});
    }
    {
        BitWriter w;  // incomplete bit-length code: one symbol of length 1
        w.put(1, 14);
        w.put(4, 5);
        for (int l : {0, 0, 0}) putShortLength(w, l);
        w.put(0, 2);
        putShortLength(w, 1);
        cases.push_back({"incomplete bit-length code", 4, w.out});
    }
    for (int viaShort : {0, 1}) {
        BitWriter w;  // zero runs past symbol 510
        w.put(1, 14);
        if (viaShort == 0) {
            w.put(0, 5);  // bit-length code: single symbol 2
            w.put(2, 5);
            w.put(511, 9);
            for (int k : {127, 127, 127, 120}) w.put(static_cast<std::uint32_t>(k), 7);
        } else {
            w.put(3, 5);  // bit-length code: symbols 1 and 2, one bit each
            putShortLength(w, 0);
            putShortLength(w, 1);
            putShortLength(w, 1);
            w.put(3, 2);
            w.put(511, 9);
            w.put(1, 1);  // 20 + 127 + 127 + 127 + 99 = 500
            for (int k : {127, 127, 127, 99}) w.put(static_cast<std::uint32_t>(k), 7);
            w.put(0, 1);  // 3 + 15 more: 518
            w.put(15, 4);
        }
        cases.push_back(
            {viaShort ? "zero run of symbol 1 past 510" : "zero run past 510", 4, w.out});
    }
    {
        BitWriter w;  // bit-length code: single symbol 19
        w.put(1, 14);
        w.put(0, 5);
        w.put(19, 5);
        w.put(5, 9);
        cases.push_back({"bit-length symbol 19", 4, w.out});
    }
    auto u = std::make_unique<Unsqueezer>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes s = c.stream;
        s.push_back(0x5A);  // the next entry's first byte: never taken
        MemoryInput in{s.data(), static_cast<std::uint32_t>(s.size()), 0};
        const CodecReader reader = memoryReader(&in);
        unsqueezeStart(u.get(), c.method, static_cast<std::uint32_t>(s.size() - 1), &reader);
        EXPECT_EQ(unsqueezeChunk(u.get(), 1), CODEC_CORRUPT);  // every case fails at its first item
        // The status stays, and the reader still ends right after the stream.
        EXPECT_EQ(unsqueezeChunk(u.get(), 1), CODEC_CORRUPT);
        EXPECT_EQ(unsqueezeFinish(u.get()), CODEC_CORRUPT);
        EXPECT_EQ(in.pos, s.size() - 1);
        // The library's call says so too.
        std::uint8_t out[4];
        EXPECT_EQ(tuk_unsqueeze(c.method, s.data(), s.size() - 1, out, sizeof out),
                  TUK_ERR_CORRUPT);
    }
    // A method the format does not define is refused before any byte is read.
    for (int method : {0, 5, 255}) {
        MemoryInput in{nullptr, 0, 0};
        const CodecReader reader = memoryReader(&in);
        unsqueezeStart(u.get(), method, 0, &reader);
        EXPECT_EQ(unsqueezeChunk(u.get(), 1), CODEC_CORRUPT) << method;
    }
}

}  // namespace
