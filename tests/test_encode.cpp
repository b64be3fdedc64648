// The encoder: round trips over every method and speed level, the exact bits of the block
// forms, the match finder's reach and rules, and pinned sizes and checksums of its output.
// Streams are read back by the real decoder and by the small item parser below, which follows
// the stream format on its own and reports what each block carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/crc32.h"
#include "codec/block_writer.h"
#include "codec/encode_tables.h"
#include "codec/memory_io.h"
#include "codec/squeeze.h"
#include "codec/squeeze_state.h"
#include "codec/stream_tables.h"
#include "tests/support_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Inputs

// Bytes of a skewed distribution: compressible, but mostly literals.
Bytes makeSkewed(std::uint32_t seed, std::size_t n) {
    // Each output byte takes one draw from nextRandom. When the draw's low byte is below 200 (200
    // of 256 values), the byte is one of 24 small values taken from the draw's higher bits, so it
    // repeats often but rarely forms long matches. Otherwise it is any byte value.
    Bytes out(n);
    // Setting the low bit gives an odd starting state, so seeds 0 and 1 give the same bytes.
    std::uint32_t s = seed | 1;
    for (auto& b : out) {
        const std::uint32_t r = nextRandom(s);
        b = static_cast<std::uint8_t>((r & 0xFF) < 200 ? (r >> 8) % 24 : (r >> 8) & 0xFF);
    }
    return out;
}

// a is taken by value, so the caller's first operand is left as it was and the joined copy is
// returned.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, an all-ones start and a final
// inversion. It is computed here, not through archive/crc32.h, so the encoder's reported checksum
// is checked against a separate computation.
std::uint32_t crc32Of(const Bytes& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : data) {
        crc ^= b;
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is folded in only for a set bit and no branch is needed.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// ---------------------------------------------------------------------------------------------
// Stream parser

class BitSource {
   public:
    // Only a reference is kept, so the byte vector must outlive the BitSource.
    explicit BitSource(const Bytes& s) : s_(s) {}
    // Bits come most significant first within each byte. Past the last byte it returns 0 and still
    // counts the position, so the parser can overrun a short stream without reading out of bounds
    // and can detect the overrun from position().
    int bit() {
        const std::size_t byte = pos_ >> 3;
        const int b = byte < s_.size() ? (s_[byte] >> (7 - (pos_ & 7))) & 1 : 0;
        ++pos_;
        return b;
    }
    // The first bit read becomes the most significant bit of the result: reading 1, 0, 1 with n =
    // 3 gives 5.
    std::uint32_t bits(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | static_cast<std::uint32_t>(bit());
        return v;
    }
    std::size_t position() const { return pos_; }

   private:
    const Bytes& s_;
    std::size_t pos_ = 0;
};

// A code given by lengths (or a single symbol that takes no bits).
struct Code {
    // When single is non-negative the code has one symbol, and decode returns it without reading
    // any bits.
    int single = -1;
    std::vector<int> lengths;
    std::map<std::pair<int, int>, int> byCode;  // (length, code) -> symbol

    // Builds a canonical code: symbols of equal length get consecutive codes in symbol order, and
    // each length starts at (first code of the previous length plus its count) times two. Lengths
    // {1, 2, 2} give symbol 0 code 0, symbol 1 code 10 and symbol 2 code 11. Lengths must lie in
    // 0..16, and zeros get no code.
    void build() {
        int count[17] = {};
        for (int len : lengths) ++count[len];
        int next[18] = {};
        // count[0] holds the unused symbols and is never added in, so next[1] stays 0.
        for (int len = 1; len < 17; ++len) next[len + 1] = (next[len] + count[len]) * 2;
        for (std::size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] != 0) byCode[{lengths[s], next[lengths[s]]++}] = static_cast<int>(s);
    }
    // Grows the code one bit at a time and looks up each prefix under its length. A canonical code
    // is prefix-free, so the first hit is the symbol. If 16 bits match nothing, the test is marked
    // failed and symbol 0 is returned so parsing can go on.
    int decode(BitSource& in) const {
        if (single >= 0) return single;
        int code = 0;
        for (int len = 1; len <= 16; ++len) {
            code = (code << 1) | in.bit();
            auto it = byCode.find({len, code});
            if (it != byCode.end()) return it->second;
        }
        ADD_FAILURE() << "no code matches";
        return 0;
    }
};

struct Item {
    // literal only matters when length is 0; operator== below ignores it for matches.
    int length = 0;  // 0: literal
    int literal = 0;
    int distance = 0;
};

struct Block {
    // The number of items in the block, taken from its 14-bit header field.
    int count = 0;
    // The code in which the symbol code's lengths are sent.
    Code bitLengthCode;
    int zeroRun = -1;                                // the z field of the bit-length code
    std::vector<std::vector<int>> bitLengthSymbols;  // each: symbol, then its fields
    // Literals are symbols 0..255, and symbols from 256 up stand for match lengths.
    Code symbolCode;
    Code distanceCode;
};

struct Parsed {
    std::vector<Block> blocks;
    std::vector<Item> items;
    Bytes output;  // the items expanded over the prehistory, cut to the size asked for
};

// Layout: a 5-bit count n. If n is 0, a 5-bit field follows holding the only symbol. Otherwise n
// lengths follow, each a 3-bit field; the value 7 continues with one bits, each adding one, up to
// a closing zero. Right after the length at index zeroRunPosition - 1, a 2-bit field z skips z
// lengths that stay zero. A zeroRunPosition of -1 is never reached, so such a code has no z field.
Code readShortCode(BitSource& in, int alphabet, int zeroRunPosition, int* zeroRun) {
    Code code;
    const int n = static_cast<int>(in.bits(5));
    if (n == 0) {
        code.single = static_cast<int>(in.bits(5));
        return code;
    }
    code.lengths.assign(32, 0);
    for (int i = 0; i < n;) {
        int len = static_cast<int>(in.bits(3));
        // For example, 111 then 1, 1, 0 is length 9. Length L of 7 or more therefore costs L - 4
        // one bits and a zero.
        if (len == 7)
            while (in.bit() == 1) ++len;
        code.lengths[i++] = len;
        if (i == zeroRunPosition) {
            *zeroRun = static_cast<int>(in.bits(2));
            // The skipped lengths are neither read nor set, so they stay zero: lengths 2 3 3, z =
            // 1, then 2 2 give {2, 3, 3, 0, 2, 2}.
            i += *zeroRun;
        }
    }
    // The reading is done in a 32-entry table, which is then cut or padded with zeros to the real
    // alphabet.
    code.lengths.resize(alphabet);
    code.build();
    return code;
}

// Reads the blocks of a stream until size bytes are described, or with untilStreamEnd until no
// further block header fits in the stream.
Parsed parseStream(const Bytes& stream, int method, std::size_t size, bool untilStreamEnd = false) {
    // The history starts as a window of zeros ending in PREHISTORY_SPACES spaces, so the first
    // matches can copy from it as the encoder's ring allows. start marks where the stream's own
    // bytes begin.
    Parsed out;
    Bytes history(WINDOW_SIZE - PREHISTORY_SPACES, 0);
    history.insert(history.end(), PREHISTORY_SPACES, ' ');
    const std::size_t start = history.size();
    // Methods 1 and 2 code match lengths with paired symbols, and methods 1 and 3 use the first
    // distance-class tables; method 4 uses neither.
    const bool paired = method == 1 || method == 2;
    const bool fewClasses = method == 1 || method == 3;
    const std::uint16_t* distBaseOf = fewClasses ? DIST_BASE_1 : DIST_BASE_2;
    const std::uint8_t* distExtraOf = fewClasses ? DIST_EXTRA_1 : DIST_EXTRA_2;
    BitSource in(stream);
    // Ends at the first block boundary at or past size bytes. With untilStreamEnd it goes on while
    // the 14 bits of another count field still fit in the stream.
    while (untilStreamEnd ? in.position() + 14 <= stream.size() * 8
                          : history.size() - start < size) {
        Block b;
        b.count = static_cast<int>(in.bits(14));
        b.bitLengthCode = readShortCode(in, BITLEN_COUNT, 3, &b.zeroRun);
        // n counts the length positions covered, not the bit-length symbols read, since a run
        // symbol moves i past many positions at once.
        const int n = static_cast<int>(in.bits(9));
        if (n == 0) {
            b.symbolCode.single = static_cast<int>(in.bits(9));
        } else {
            b.symbolCode.lengths.assign(SYMBOL_COUNT, 0);
            for (int i = 0; i < n;) {
                const int c = b.bitLengthCode.decode(in);
                std::vector<int> logged = {c};
                // Symbol 0 is one zero length, symbol 1 a run of 3 to 18 zeros (4-bit field plus
                // 3), and symbol 2 a run of 20 or more. Each other symbol c is a length of c - 2.
                if (c == 0) {
                    ++i;
                } else if (c == 1) {
                    const int r = static_cast<int>(in.bits(4));
                    logged.push_back(r);
                    i += r + 3;
                } else if (c == 2) {
                    int z = 20;
                    // The run goes on while each 7-bit field is all ones. A run of 147 is 20 + 127
                    // + 0, and a run of 254 is 20 + 127 + 107.
                    for (int k = 127; k == 127;) {
                        k = static_cast<int>(in.bits(7));
                        logged.push_back(k);
                        z += k;
                    }
                    i += z;
                } else {
                    b.symbolCode.lengths[i++] = c - 2;
                }
                b.bitLengthSymbols.push_back(logged);
            }
            EXPECT_EQ(b.symbolCode.lengths.size(), static_cast<std::size_t>(SYMBOL_COUNT));
            b.symbolCode.build();
        }
        int unused = 0;
        // The distance code has no zero-run field.
        b.distanceCode = readShortCode(in, DIST_COUNT, -1, &unused);
        for (int k = 0; k < b.count; ++k) {
            const int s = b.symbolCode.decode(in);
            Item item;
            // A literal goes straight into the history, so later matches can copy it.
            if (s < 256) {
                item.literal = s;
                history.push_back(static_cast<std::uint8_t>(s));
            } else {
                // Paired coding: symbols 256..447 are lengths 3..194 with no extra bit, and from
                // 448 up each symbol covers two lengths told apart by one bit. Symbol 450 with bit
                // 1 is 2 * 2 + 1 + 195 = 200.
                if (paired)
                    item.length =
                        s < 448 ? s - 253 : 2 * (s - 448) + static_cast<int>(in.bits(1)) + 195;
                else
                    item.length =
                        3 + LENGTH_BASE[s - 256] + static_cast<int>(in.bits(LENGTH_EXTRA[s - 256]));
                const int d = b.distanceCode.decode(in);
                // The sent value is the distance minus one, so the value 0 means the byte just
                // before.
                item.distance = distBaseOf[d] + static_cast<int>(in.bits(distExtraOf[d])) + 1;
                // Copying one byte at a time lets a match overlap its own output: distance 1
                // repeats the last byte length times.
                for (int j = 0; j < item.length; ++j)
                    history.push_back(history[history.size() - item.distance]);
            }
            out.items.push_back(item);
        }
        out.blocks.push_back(std::move(b));
        // bit() returns zeros past the end, so a short stream could otherwise be read on
        // indefinitely. Parsing stops once it is more than 64 bits past the end.
        if (in.position() > stream.size() * 8 + 64) {
            ADD_FAILURE() << "stream ends before its output";
            break;
        }
    }
    // The last match may run past the size asked for, so the output is cut back to size.
    out.output.assign(history.begin() + static_cast<std::ptrdiff_t>(start), history.end());
    if (out.output.size() > size) out.output.resize(size);
    // The stream's last byte holds the last item bit.
    EXPECT_EQ((in.position() + 7) / 8, stream.size());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Bit fields and direct block-writer runs

Bytes packBits(const std::vector<std::pair<int, std::uint32_t>>& fields) {
    // Fields are packed most significant bit first, in the order BitSource reads them. The last
    // byte is padded with zeros: {3, 5} then {2, 1} gives 10101000.
    Bytes out;
    int used = 0;
    for (auto [n, v] : fields)
        for (int i = n - 1; i >= 0; --i) {
            if (used == 0) out.push_back(0);
            out.back() |= static_cast<std::uint8_t>(((v >> i) & 1) << (7 - used));
            used = (used + 1) & 7;
        }
    return out;
}

// The block writer of a context of its own, writing to memory as if `plain` input bytes had
// been read.
struct Writer {
    // plainBytes, status and writer are set before blocksBegin starts the stream. Each Writer owns
    // its own context and output buffer and frees both on destruction, which is why copying is
    // deleted.
    explicit Writer(int method, std::uint32_t plain = 100000) : s(squeezerCreate(BLOCK_MAX)) {
        s->plainBytes = plain;
        s->status = CODEC_OK;
        s->writer = memoryWriter(&out);
        blocksBegin(s, method);
    }
    ~Writer() {
        squeezerFree(s);
        memoryOutputFree(&out);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // finishStream ends the stream in the context's writer, and the bytes gathered in memory are
    // returned.
    Bytes finish() {
        SqueezeTotals totals;
        finishStream(s, &totals);
        return Bytes(out.data, out.data + out.size);
    }
    Squeezer* s;
    MemoryOutput out{};
};

// The ten digit levels plus 0xEC, which ReferenceFinder treats as the level whose search budget is
// 32132 candidates.
const int ALL_LEVELS[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0xEC};

// Beyond squeezing, checks that the reported packed size matches the stream, the plain size
// matches the input, and the checksum matches the local CRC-32.
SqueezeResult squeezeChecked(const Bytes& input, int method, int level = '5', bool xpand = false) {
    SqueezeResult r = squeezeMemory(input, method, level, xpand);
    EXPECT_EQ(r.packedBytes, r.stream.size());
    EXPECT_EQ(r.plainBytes, input.size());
    EXPECT_EQ(r.crc, crc32Of(input));
    return r;
}

// ---------------------------------------------------------------------------------------------
// Reference match finder: the finder written out plainly, step by step, byte by byte, over its
// own ring and chains. The encoder's items must equal its items exactly.

class ReferenceFinder {
   public:
    // The search budget follows the level: 0xEC gives 32132, '0' or below 2049, '9' or above 5,
    // and each digit in between (8 << ('8' - level)) + 1. '5' gives 65 and '1' gives 1025. search
    // follows at most limit_ - 1 candidates.
    ReferenceFinder(const Bytes& input, int level, bool xpand) : in_(input) {
        // Only the low byte of the level counts.
        level &= 0xFF;
        limit_ = level == 0xEC  ? 32132
                 : level <= '0' ? 2049
                 : level >= '9' ? 5
                                : (8 << ('8' - level)) + 1;
        remaining_ = static_cast<std::int32_t>(input.size());
        std::fill(head_.begin(), head_.end(), RING);
        std::fill(prev_.begin(), prev_.end(), RING);
        std::fill(next_.begin(), next_.end(), RING);
        // Ring positions 254..317 hold the 64 prehistory spaces. Those below 254 stay zero from
        // the vector's initial value.
        for (int i = 254; i < 318; ++i) w_[i] = ' ';
        // drop_ runs 573 ahead of cur_, which is 31876 behind it around the 32449-position ring.
        // Unlinking it on each advance keeps candidates no farther back than 31875, the reach
        // FarthestDistance tests.
        cur_ = 318;
        drop_ = 318 + 573;
        // The first read fills positions 318..32448, up to the ring's end.
        const int filled = read(318, 32131);
        // Refilling starts when cur_ reaches fillMark_, 318 positions short of the fill point, so
        // the 318 bytes a match may compare always lie ahead.
        fillMark_ = filled;
        fillPos_ = 318 + filled;
        minMatch_ = 3;
        // With xpand, the first 500 bytes read are counted for control bytes: 0..8 and 0x0E..0x1F,
        // leaving TAB through CR as text. Fewer than 100 raises the minimum match to 4, so 99
        // control bytes give 4 and 100 give 3. Counting stops at 101.
        if (xpand) {
            int controls = 0;
            for (int i = 0; i < std::min(filled, 500) && controls < 101; ++i)
                if (w_[318 + i] <= 8 || (w_[318 + i] >= 0x0E && w_[318 + i] <= 0x1F)) ++controls;
            if (controls < 100) minMatch_ = 4;
        }
        hash_ = 0;
        // Every prehistory position is hashed and chained before input starts, so the first input
        // bytes can match the zeros and spaces.
        for (int p = 0; p < 318; ++p) {
            // Each update shifts by 5 within 15 bits, so after three updates the hash depends only
            // on the last three bytes. w_[p + 2] is the third byte of the string starting at p.
            hash_ = ((hash_ << 5) ^ w_[p + 2]) & 0x7FFF;
            insert(p);
        }
    }

    // One-step lazy matching. Each step searches the position just passed, whose result is in
    // length_ and pos_. A match at p is kept only if p + 1 has no longer match and p + 2 has none
    // more than two bytes longer. Otherwise one or two literals are sent and the search moves on.
    std::vector<Item> run() {
        std::vector<Item> items;
        step();
        while (remaining_ > 0) {
            // cur_ has already moved one past the position whose search result is in length_ and
            // pos_.
            const int p = (cur_ + RING - 1) % RING;
            const int len0 = length_, pos0 = pos_;
            step();
            // Also covers a best of 2, the value search leaves when it finds nothing: with
            // minMatch_ 3 or 4 it becomes a literal.
            if (len0 < length_ || len0 < minMatch_) {
                items.push_back({0, w_[p], 0});
                --remaining_;
                continue;
            }
            step();
            if (len0 + 2 < length_) {
                items.push_back({0, w_[p], 0});
                items.push_back({0, w_[(p + 1) % RING], 0});
                remaining_ -= 2;
                continue;
            }
            // (p - pos0 - 1 + RING) % RING + 1 is the distance around the ring, from 1 up to RING
            // - 1.
            items.push_back({len0, 0, (p - pos0 - 1 + RING) % RING + 1});
            remaining_ -= len0;
            // The match's first three positions were already inserted by the steps above. The rest
            // are inserted here, and only the first position after the match, at k == len0, is
            // searched, giving the next loop its length_ and pos_. A match of 3 skips the loop,
            // since the search at p + 2 already covers that position.
            for (int k = 3; k <= len0; ++k) {
                hash_ = ((hash_ << 5) ^ w_[cur_ + 2]) & 0x7FFF;
                const int start = insert(cur_);
                if (k == len0) search(start);
                advance();
            }
        }
        return items;
    }

   private:
    static constexpr int RING = 32449;

    // Copies up to n unread input bytes to w_[at] and returns how many there were; 0 once the
    // input is used up.
    int read(int at, int n) {
        const int got = static_cast<int>(
            std::min<std::size_t>(static_cast<std::size_t>(n), in_.size() - taken_));
        std::copy(in_.begin() + static_cast<std::ptrdiff_t>(taken_),
                  in_.begin() + static_cast<std::ptrdiff_t>(taken_ + got), w_.begin() + at);
        taken_ += static_cast<std::size_t>(got);
        return got;
    }
    // Makes p the head of its hash chain. prev_ links to the older entry, next_ links the old head
    // to p, and next_[p] = RING + 1 + hash marks a head together with its hash. RING means no
    // entry, which is why next_ has one spare slot at index RING.
    int insert(int p) {
        const int old = head_[hash_];
        head_[hash_] = static_cast<std::uint16_t>(p);
        prev_[p] = static_cast<std::uint16_t>(old);
        next_[old] = static_cast<std::uint16_t>(p);
        next_[p] = static_cast<std::uint16_t>(RING + 1 + hash_);
        return old;
    }
    // Unlinks the position 31876 behind the new cur_ before moving on. If it is a chain head, its
    // hash's chain is emptied. Otherwise the entry newer than it loses its prev_ link, which also
    // cuts off everything older.
    void advance() {
        drop_ = (drop_ + 1) % RING;
        const int x = next_[drop_];
        if (x >= RING + 1)
            head_[x - RING - 1] = RING;
        else
            prev_[x] = RING;
        cur_ = (cur_ + 1) % RING;
        if (cur_ == fillMark_) refill();
    }
    // Reads 256 bytes at a time, or only remaining_ when 0..256 bytes remain to be coded.
    void refill() {
        int n = 256;
        if (remaining_ >= 0 && remaining_ <= 256) n = remaining_;
        // Index 32767 is ring position 318 (32767 - 32449), so a read that would pass the array's
        // end continues at 318.
        if (fillPos_ + n > 32767) {
            read(fillPos_, 32767 - fillPos_);
            read(318, n - (32767 - fillPos_));
        } else {
            read(fillPos_, n);
        }
        fillPos_ += n;
        // Bytes stored past the ring's end are copied to its start, so comparisons that run past
        // position 32448 and those starting near 0 see the same data.
        if (fillPos_ > 32449)
            for (int i = 32449; i < std::min(fillPos_, 32767); ++i) w_[i - 32449] = w_[i];
        // Once the fill point passes the array end it is moved back one ring length, which keeps
        // fillMark_ at 318 or more.
        if (fillPos_ >= 32767) fillPos_ -= 32449;
        fillMark_ = fillPos_ - 318;
    }
    // Walks the chain from start toward older positions until RING or the budget ends. A candidate
    // can only win if it matches at bytes 0-1 and at the two bytes ending at index best, so those
    // are checked first. Only a strictly longer match replaces the best, so ties keep the newer
    // candidate, and the walk stops at 318 bytes.
    void search(int start) {
        int best = 2;
        pos_ = start;
        int taken = 0;
        for (int c = start; c != RING; c = prev_[c]) {
            if (++taken > limit_ - 1) break;
            auto pair = [&](int k) {
                return w_[c + k] == w_[cur_ + k] && w_[c + k + 1] == w_[cur_ + k + 1];
            };
            if (!pair(0) || !pair(best - 1) || !pair(best - 2)) continue;
            int len = 2;
            while (len < 318 && w_[c + len] == w_[cur_ + len]) ++len;
            if (len > best) {
                best = len;
                pos_ = c;
                if (best == 318) break;
            }
        }
        // A match is never longer than the bytes still to be coded, so none runs past the input's
        // end.
        length_ = remaining_ < best ? remaining_ : best;
    }
    // The hash is moved on to cur_'s three bytes, and the search runs from the old head, so cur_
    // never finds itself.
    void step() {
        hash_ = ((hash_ << 5) ^ w_[cur_ + 2]) & 0x7FFF;
        search(insert(cur_));
        advance();
    }

    const Bytes& in_;
    std::size_t taken_ = 0;
    // 32768 bytes: the 32449-position ring plus its mirrored overhang past the end.
    std::vector<std::uint8_t> w_ = std::vector<std::uint8_t>(32768, 0);
    // One chain head per 15-bit hash value.
    std::vector<std::uint16_t> head_ = std::vector<std::uint16_t>(32768);
    std::vector<std::uint16_t> prev_ = std::vector<std::uint16_t>(32450);
    std::vector<std::uint16_t> next_ = std::vector<std::uint16_t>(32450);
    int limit_, cur_, drop_, fillMark_, fillPos_, minMatch_, length_ = 0, pos_ = 0;
    unsigned hash_;
    std::int32_t remaining_;
};

bool operator==(const Item& a, const Item& b) {
    // Literal values are compared only when both items are literals; matches compare by length and
    // distance.
    return a.length == b.length && a.distance == b.distance &&
           (a.length != 0 || a.literal == b.literal);
}

TEST(ReferenceFinder, SameItems) {
    // unbounded marks the inputs also tried at the 0xEC level, whose long searches would make the
    // larger inputs slow.
    struct Input {
        const char* name;
        Bytes data;
        bool unbounded;  // also at the unbounded level
    };
    const std::vector<Input> inputs = {
        {"text", makeText(300, 100000), false},
        {"records", makeRecords(301, 80000), false},
        {"skewed", makeSkewed(302, 40000), true},
        {"spaces and zeros", concat(Bytes(400, ' '), concat(Bytes(700, 0), makeText(303, 5000))),
         true},
        {"repeats", concat(Bytes(1000, 'x'), concat(makeRecords(304, 3000), Bytes(2000, 'y'))),
         true},
        {"short text", makeText(305, 3000), true},
    };
    for (const Input& in : inputs)
        for (int level : {int{'0'}, int{'3'}, int{'5'}, int{'9'}, 0xEC})
            for (bool xpand : {false, true}) {
                if (level == 0xEC && !in.unbounded) continue;
                SCOPED_TRACE(std::string(in.name) + " level " + std::to_string(level) +
                             (xpand ? " xpand" : ""));
                // The method is derived from level and flag so that the cases spread over all four
                // methods. '5' (53) without xpand gives 1 + 53 % 4 = 2.
                const int method = 1 + (level + (xpand ? 1 : 0)) % 4;
                const SqueezeResult r = squeezeChecked(in.data, method, level, xpand);
                ASSERT_FALSE(r.failed);
                const std::vector<Item> expected = ReferenceFinder(in.data, level, xpand).run();
                const Parsed p = parseStream(r.stream, method, in.data.size());
                ASSERT_EQ(p.items.size(), expected.size());
                for (std::size_t i = 0; i < expected.size(); ++i)
                    ASSERT_TRUE(p.items[i] == expected[i]) << "item " << i;
            }
}

// ---------------------------------------------------------------------------------------------
// Round trips

TEST(SqueezeRoundTrip, EveryMethodAndLevel) {
    // Inputs cover a single repeated byte, prehistory-like starts, two blocks, and inputs longer
    // than the ring so that positions wrap.
    struct Input {
        const char* name;
        Bytes data;
    };
    const std::vector<Input> inputs = {
        {"repeated byte", Bytes(5000, 'a')},
        {"text", makeText(1, 12000)},
        {"leading spaces", concat(Bytes(40, ' '), makeText(2, 3000))},
        {"leading zeros", concat(Bytes(300, 0), makeRecords(3, 3000))},
        {"skewed, two blocks", makeSkewed(4, 30000)},
        {"text longer than the ring", makeText(5, 90000)},
        {"records longer than the ring", makeRecords(6, 70000)},
    };
    for (const Input& in : inputs)
        for (int method = 1; method <= 4; ++method)
            for (int level : ALL_LEVELS) {
                SCOPED_TRACE(std::string(in.name) + " method " + std::to_string(method) +
                             " level " + std::to_string(level));
                const SqueezeResult r = squeezeChecked(in.data, method, level);
                ASSERT_FALSE(r.failed);
                // Every input here is compressible, so each stream must be strictly shorter than
                // its input.
                ASSERT_LT(r.stream.size(), in.data.size());
                EXPECT_EQ(
                    unsqueezeMemory(r.stream, method, static_cast<std::uint32_t>(in.data.size())),
                    in.data);
                const Parsed p = parseStream(r.stream, method, in.data.size());
                EXPECT_EQ(p.output, in.data);
                // Every block but the last must be filled to BLOCK_MAX items.
                for (std::size_t b = 0; b + 1 < p.blocks.size(); ++b) {
                    EXPECT_EQ(p.blocks[b].count, BLOCK_MAX);
                }
                for (const Item& item : p.items) {
                    if (item.length == 0) continue;
                    ASSERT_GE(item.length, MIN_MATCH);
                    ASSERT_LE(item.length, MAX_MATCH);
                    ASSERT_LE(item.distance, MAX_DISTANCE);
                }
            }
}

TEST(SqueezeRoundTrip, EmptyAndTinyInputs) {
    for (int method = 1; method <= 4; ++method) {
        // An empty input gives an empty stream and is not marked failed.
        const SqueezeResult empty = squeezeChecked({}, method);
        EXPECT_FALSE(empty.failed);
        EXPECT_TRUE(empty.stream.empty());
        // The block header of a single literal costs more than the byte itself.
        const SqueezeResult one = squeezeMemory({'x'}, method);
        EXPECT_TRUE(one.failed);
        EXPECT_LE(one.packedBytes, 1u);
    }
}

TEST(SqueezeRoundTrip, IncompressibleInputIsAbandoned) {
    // Random bytes can't be compressed, so each method must mark the stream failed without writing
    // more than the input's size.
    const Bytes data = makeRandom(7, 50000);
    for (int method = 1; method <= 4; ++method) {
        const SqueezeResult r = squeezeMemory(data, method);
        EXPECT_TRUE(r.failed);
        EXPECT_LE(r.packedBytes, r.plainBytes);
    }
}

// A context is reset, not cleared, between streams: what an earlier stream left in its ring and
// chains must not reach the next one, at any size and method.
TEST(SqueezeRoundTrip, StreamsDoNotDependOnTheContextsHistory) {
    const Bytes before = concat(makeText(8, 70000), makeSkewed(8, 30000));
    for (int method = 1; method <= 4; ++method) {
        for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{700},
                                 std::size_t{8192}, std::size_t{40000}}) {
            // Sizes run from empty up to past a block, with a different text for each size.
            const Bytes text = makeText(static_cast<unsigned>(size) + 3, size);
            Squeezer* fresh = squeezerCreate(BLOCK_MAX);
            const SqueezeResult first = squeezeMemory(text, method, '5', false, fresh);
            // The intervening stream uses the 0xEC level and xpand to leave as much as possible in
            // the ring and chains.
            squeezeMemory(before, method, 0xEC, true, fresh);
            const SqueezeResult again = squeezeMemory(text, method, '5', false, fresh);
            squeezerFree(fresh);
            EXPECT_EQ(again.stream, first.stream) << method << " " << size;
            // The reused context must also match a call that does not pass one.
            EXPECT_EQ(squeezeMemory(text, method).stream, first.stream);
        }
    }
    // The bytes past an input's end decide between candidates that match up to it, so they are
    // the cleared ring's, not an earlier stream's. Here the earlier stream continues the input
    // (A B A C A|B) as the older candidate does, and an input that ends before its size (a file
    // that shrank) leaves more of the ring to clear.
    const Bytes a = makeRandom(42, 200), b = makeRandom(43, 200), c = makeRandom(44, 200);
    // earlier is a b a c a b, 1200 bytes. text keeps its first 900, ending partway through the
    // third copy of a, so the last match is cut off by the input's end. Sizes above 900 declare
    // more bytes than the reader gives.
    const Bytes earlier = concat(concat(concat(concat(concat(a, b), a), c), a), b);
    const Bytes text(earlier.begin(), earlier.begin() + 900);
    for (std::uint32_t size : {900u, 901u, 1400u, 20000u, 40000u}) {
        std::vector<Bytes> streams;
        for (bool used : {false, true}) {
            Squeezer* context = squeezerCreate(BLOCK_MAX);
            // Only the used context has seen the full 1200 bytes, whose continuation after the
            // last a repeats the older candidate.
            if (used) squeezeMemory(earlier, 4, '5', false, context);
            MemoryInput in{text.data(), static_cast<std::uint32_t>(text.size()), 0};
            MemoryOutput out{};
            const CodecReader reader = memoryReader(&in);
            const CodecWriter writer = memoryWriter(&out);
            const SqueezeOptions options{4, '5', false};
            SqueezeTotals totals;
            squeezeStream(context, &options, size, &reader, &writer, nullptr, &totals);
            squeezerFree(context);
            streams.emplace_back(out.data, out.data + out.size);
            memoryOutputFree(&out);
        }
        EXPECT_EQ(streams[1], streams[0]) << size;
    }
}

// Positions go by a serial that runs on over all streams of a context and is moved down now and
// then; streams squeezed where that happens, at a stream's start or within it (a lap of the ring
// past the threshold, with candidates on both sides of it), are those of a fresh context.
TEST(SqueezeRoundTrip, SerialsMovedDownKeepTheStreams) {
    // Long enough for the ring to lap during the stream.
    const Bytes data = concat(makeText(31, 60000), makeSkewed(32, 30000));
    const std::uint32_t starts[] = {
        SERIAL_REBASE_AT - SERIAL_GAP - 20000,  // a lap in the stream passes the threshold
        SERIAL_REBASE_AT - SERIAL_GAP,          // moved down as the stream starts
        0xFFFF0000u,                            // the next stream's serials would overflow
    };
    for (int level : {int{'5'}, 0xEC}) {
        const SqueezeResult expected = squeezeMemory(data, 4, level);
        for (std::uint32_t start : starts) {
            Squeezer* context = squeezerCreate(BLOCK_MAX);
            // A first stream gives the context history before its serial is moved.
            squeezeMemory(makeText(33, 5000), 4, level, false, context);
            context->curSerial = start;
            const SqueezeResult r = squeezeMemory(data, 4, level, false, context);
            // Whatever the start, the serial is below the threshold after the stream.
            EXPECT_LT(context->curSerial, SERIAL_REBASE_AT);
            squeezerFree(context);
            EXPECT_EQ(r.stream, expected.stream) << level << " " << start;
        }
    }
}

// The distance classes follow each stream's own method, whatever was decoded in between.
// Contexts share nothing: two threads squeezing and unsqueezing different inputs at the same
// time give the streams and bytes of one run after the other.
TEST(SqueezeRoundTrip, TwoContextsInTwoThreads) {
    const Bytes a = makeText(21, 300000);
    const Bytes b = concat(makeSkewed(22, 150000), makeText(23, 150000));
    const SqueezeResult aloneA = squeezeMemory(a, 4);
    // The second input uses another method, level and flag, so the two threads differ in every
    // option.
    const SqueezeResult aloneB = squeezeMemory(b, 2, '9', true);
    SqueezeResult ra, rb;
    Bytes backA, backB;
    // Each thread squeezes and then decodes its own stream while the other runs; the results must
    // equal the one-at-a-time runs computed above.
    std::thread ta([&] {
        ra = squeezeMemory(a, 4);
        backA = unsqueezeMemory(ra.stream, 4, static_cast<std::uint32_t>(a.size()));
    });
    std::thread tb([&] {
        rb = squeezeMemory(b, 2, '9', true);
        backB = unsqueezeMemory(rb.stream, 2, static_cast<std::uint32_t>(b.size()));
    });
    ta.join();
    tb.join();
    EXPECT_EQ(ra.stream, aloneA.stream);
    EXPECT_EQ(rb.stream, aloneB.stream);
    EXPECT_EQ(backA, a);
    EXPECT_EQ(backB, b);
}

// Sizes from 2 GiB up to 4 GiB - 1 are squeezed like any other: a stream of 3,000,000,000 zero
// bytes starts coding and counts down from its full size (stopped after a few reports; the
// whole round trip of such files runs in bench/big_files.sh).
TEST(SqueezeRoundTrip, SizesPast2GiBAreCoded) {
    constexpr std::uint32_t SIZE = 3000000000u;
    struct Zeros {
        // Fills every request with zeros and never reports an end, so the stream only ends when
        // the progress hook stops it.
        static std::int32_t read(void*, std::uint8_t* buf, std::uint32_t n) {
            std::fill(buf, buf + n, 0);
            return static_cast<std::int32_t>(n);
        }
    };
    struct Reports {
        std::vector<std::uint32_t> left;
        std::uint32_t total = 0;
        // Asks to stop on the fourth report by returning false.
        static bool note(void* user, std::uint32_t left, std::uint32_t total) {
            Reports* r = static_cast<Reports*>(user);
            r->left.push_back(left);
            r->total = total;
            return r->left.size() < 4;
        }
    } reports;
    MemoryOutput out{};
    const CodecReader reader{Zeros::read, nullptr};
    const CodecWriter writer = memoryWriter(&out);
    const CodecProgress progress{Reports::note, &reports};
    for (int method = 1; method <= 4; ++method) {
        reports.left.clear();
        // The output buffer is reused across methods; setting its size to zero starts each
        // method's stream afresh.
        out.size = 0;
        const SqueezeOptions options{method, '5', false};
        SqueezeTotals totals;
        EXPECT_EQ(squeezeStream(threadSqueezerForTest(), &options, SIZE, &reader, &writer,
                                &progress, &totals),
                  CODEC_STOPPED);
        ASSERT_EQ(reports.left.size(), 4u);
        EXPECT_EQ(reports.total, SIZE);
        EXPECT_EQ(reports.left[0], SIZE);
        // Bytes coded before the stop are the declared size minus the count left at the last
        // report.
        const std::uint32_t coded = SIZE - reports.left[3];
        EXPECT_GT(coded, static_cast<std::uint32_t>(2 * PROGRESS_STEP - MAX_MATCH)) << method;
        EXPECT_FALSE(totals.stored);
        const Bytes stream(out.data, out.data + out.size);
        // The stopped stream must still decode, up to the bytes it coded, to that many zeros.
        EXPECT_EQ(unsqueezeMemory(stream, method, coded), Bytes(coded, 0)) << method;
    }
    memoryOutputFree(&out);
}

// Decoding a stream of the other method between two encodes must leave each method's encode
// unchanged.
TEST(SqueezeRoundTrip, ClassTablesFollowTheStreamMethod) {
    const Bytes text = makeText(9, 20000);
    const SqueezeResult m3 = squeezeMemory(text, 3);
    const SqueezeResult m2 = squeezeMemory(text, 2);
    unsqueezeMemory(m2.stream, 2, static_cast<std::uint32_t>(text.size()));
    EXPECT_EQ(squeezeMemory(text, 3).stream, m3.stream);
    unsqueezeMemory(m3.stream, 3, static_cast<std::uint32_t>(text.size()));
    EXPECT_EQ(squeezeMemory(text, 2).stream, m2.stream);
}

// ---------------------------------------------------------------------------------------------
// Match finder

TEST(MatchFinder, RepeatedByteIsOneLiteralThenLongestMatches) {
    // The first byte has no earlier 'q' to copy, so it is a literal. Each later item copies from
    // one byte back, as long as allowed until the input runs out.
    const Bytes data(2000, 'q');
    const SqueezeResult r = squeezeChecked(data, 4);
    const Parsed p = parseStream(r.stream, 4, data.size());
    ASSERT_GE(p.items.size(), 2u);
    EXPECT_EQ(p.items[0].length, 0);
    EXPECT_EQ(p.items[0].literal, 'q');
    for (std::size_t i = 1; i < p.items.size(); ++i) {
        EXPECT_EQ(p.items[i].distance, 1);
        if (i + 1 < p.items.size()) {
            EXPECT_EQ(p.items[i].length, MAX_MATCH);
        }
    }
}

TEST(MatchFinder, FirstItemsReachIntoThePrehistory) {
    // Spaces: the newest candidate, one byte back. Zeros: behind the 64 spaces.
    const Bytes spaces = concat(Bytes(10, ' '), makeText(10, 2000));
    // The nearest three zeros lie just before the 64 spaces, so a match of them is at least 64 + 3
    // = 67 back.
    const Bytes zeros = concat(Bytes{0, 0, 0, 0, 'a', 'b', 'c'}, makeText(11, 2000));
    for (int method = 1; method <= 4; ++method) {
        const Parsed ps = parseStream(squeezeChecked(spaces, method).stream, method, spaces.size());
        ASSERT_FALSE(ps.items.empty());
        EXPECT_GE(ps.items[0].length, MIN_MATCH);
        EXPECT_EQ(ps.items[0].distance, 1);
        EXPECT_EQ(ps.output, spaces);
        const Parsed pz = parseStream(squeezeChecked(zeros, method).stream, method, zeros.size());
        ASSERT_FALSE(pz.items.empty());
        EXPECT_GE(pz.items[0].length, MIN_MATCH);
        EXPECT_GE(pz.items[0].distance, 67);
        EXPECT_EQ(pz.output, zeros);
    }
}

// A 40-byte pattern of high bytes recurs after a compressible filler of low letters: found at
// distance 31875, out of reach at 31876.
TEST(MatchFinder, FarthestDistance) {
    const Bytes mark = [] {
        // Setting the top bit keeps the mark's bytes out of the lowercase filler, so the only long
        // match is the earlier mark.
        Bytes m = makeRandom(12, 40);
        for (auto& b : m) b |= 0x80;
        return m;
    }();
    for (int distance : {MAX_DISTANCE - 1, MAX_DISTANCE, MAX_DISTANCE + 1}) {
        Bytes data = mark;
        // The filler runs until the second mark begins exactly distance bytes after the first. The
        // filler repeats every 23 bytes, which keeps it compressible.
        for (int i = 0; static_cast<int>(data.size()) < distance; ++i)
            data.push_back(static_cast<std::uint8_t>('a' + i % 23));
        data.insert(data.end(), mark.begin(), mark.end());
        data.insert(data.end(), 500, 'z');
        for (int method = 1; method <= 4; ++method) {
            // The 0xEC level gives a budget large enough for the search to reach the oldest
            // candidate.
            const SqueezeResult r = squeezeChecked(data, method, 0xEC);
            ASSERT_FALSE(r.failed);
            const Parsed p = parseStream(r.stream, method, data.size());
            EXPECT_EQ(p.output, data);
            bool found = false;
            for (const Item& item : p.items) {
                EXPECT_LE(item.distance, MAX_DISTANCE);
                // Only a match at exactly that distance covering the whole mark counts as finding
                // it.
                if (item.distance == distance && item.length >= 40) found = true;
            }
            EXPECT_EQ(found, distance <= MAX_DISTANCE) << distance;
        }
    }
}

TEST(MatchFinder, SpeedLevelsBoundTheSearch) {
    // 3000 records "KLMxyz." with distinct xyz lie between the oldest "KLMNOPQRS" and its repeat
    // at the end: only a search that walks past all of them finds the 9-byte match.
    Bytes data = {'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', '#'};
    // Each record is 7 bytes, so the 3000 records span 21000 bytes, well within reach. Each starts
    // with KLM and puts another candidate on that chain, more than the 2048 that level '0' may
    // follow but fewer than the 0xEC budget.
    for (int i = 0; i < 3000; ++i) {
        data.push_back('K');
        data.push_back('L');
        data.push_back('M');
        data.push_back(static_cast<std::uint8_t>('a' + i % 26));
        data.push_back(static_cast<std::uint8_t>('a' + (i / 26) % 26));
        data.push_back(static_cast<std::uint8_t>('a' + (i / 676) % 26));
        data.push_back('.');
    }
    const Bytes tail = {'!', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', '!', '!', '!'};
    data.insert(data.end(), tail.begin(), tail.end());
    struct Case {
        int level;
        bool reaches;
    };
    const Case cases[] = {{'9', false}, {'5', false}, {'0', false}, {0xEC, true}};
    for (const Case& c : cases) {
        const SqueezeResult r = squeezeChecked(data, 4, c.level);
        const Parsed p = parseStream(r.stream, 4, data.size());
        EXPECT_EQ(p.output, data);
        bool longMatch = false;
        for (const Item& item : p.items)
            if (item.length >= 9) longMatch = true;
        EXPECT_EQ(longMatch, c.reaches) << c.level;
    }
}

TEST(MatchFinder, TextRuleOfTheSelfExtractorFlag) {
    // control100 and control99 start as copies of the same text, then have one byte in five
    // replaced within their first 500 bytes.
    Bytes control100 = makeText(13, 4000);
    Bytes control99 = control100;
    for (int i = 0; i < 100; ++i)
        control100[i * 5] = static_cast<std::uint8_t>(i % 2 ? 0x01 : 0x1B);
    // 0x08 and 0x0E are the edges of the counted ranges; 99 of them are one short of the count.
    for (int i = 0; i < 99; ++i) control99[i * 5] = static_cast<std::uint8_t>(i % 2 ? 0x08 : 0x0E);
    struct Case {
        const char* name;
        Bytes data;
        bool xpand;
        int minMatch;
    };
    const Case cases[] = {
        {"text", makeText(14, 20000), true, 4},
        {"text without the flag", makeText(14, 20000), false, 3},
        {"100 control bytes", control100, true, 3},
        {"99 control bytes", control99, true, 4},
        // TAB, LF, VT, FF and CR are text.
        {"layout bytes", concat(Bytes(200, '\t'), concat(Bytes(200, '\f'), makeText(15, 3000))),
         true, 4},
    };
    for (const Case& c : cases) {
        Squeezer* context = squeezerCreate(BLOCK_MAX);
        const SqueezeResult r = squeezeMemory(c.data, 4, '5', c.xpand, context);
        // minMatch is read from the context after the stream, when the encoder has made its
        // choice.
        EXPECT_EQ(context->minMatch, c.minMatch) << c.name;
        squeezerFree(context);
        const Parsed p = parseStream(r.stream, 4, c.data.size());
        EXPECT_EQ(p.output, c.data);
        int threes = 0;
        for (const Item& item : p.items) threes += item.length == 3;
        // With a minimum of 4, no length-3 match may appear. Plain text without the flag should
        // contain some.
        if (c.minMatch == 4) {
            EXPECT_EQ(threes, 0) << c.name;
        } else if (std::string(c.name) == "text without the flag") {
            EXPECT_GT(threes, 0);
        }
    }
}

TEST(MatchFinder, SpeedLevelCharacters) {
    // Different budgets give different streams; bytes outside the digits map to the ends.
    const Bytes text = makeText(16, 40000);
    const Bytes at0 = squeezeMemory(text, 4, '0').stream;
    const Bytes at9 = squeezeMemory(text, 4, '9').stream;
    EXPECT_NE(at0, at9);
    // ' ' lies below '0' and must be treated as '0'. 'z' and 0xFF lie above '9' and must be
    // treated as '9'.
    EXPECT_EQ(squeezeMemory(text, 4, ' ').stream, at0);
    EXPECT_EQ(squeezeMemory(text, 4, 'z').stream, at9);
    EXPECT_EQ(squeezeMemory(text, 4, 0xFF).stream, at9);
}

// A file that yields fewer bytes than its size: the positions run on over the cleared ring, and
// only the bytes read are counted and checksummed.
TEST(MatchFinder, ShortInputFile) {
    // Called before the stream is squeezed, ahead of the checksum work.
    crc32Init();
    const Bytes text = makeText(18, 5000);
    for (std::uint32_t size : {5001u, 9000u, 40000u}) {
        // The reader gives only 5000 bytes while each declared size is larger.
        MemoryInput in{text.data(), static_cast<std::uint32_t>(text.size()), 0};
        MemoryOutput outStream{};
        const CodecReader reader = memoryReader(&in);
        const CodecWriter writer = memoryWriter(&outStream);
        const SqueezeOptions options{4, '5', false};
        Squeezer* context = squeezerCreate(BLOCK_MAX);
        SqueezeTotals totals;
        EXPECT_EQ(squeezeStream(context, &options, size, &reader, &writer, nullptr, &totals),
                  CODEC_OK);
        squeezerFree(context);
        const Bytes stream(outStream.data, outStream.data + outStream.size);
        memoryOutputFree(&outStream);
        EXPECT_FALSE(totals.stored);
        // Only the 5000 bytes actually read are counted.
        EXPECT_EQ(totals.plainBytes, text.size());
        // Within the first ring the missing bytes are the cleared ring; past it, older input.
        const Bytes out = unsqueezeMemory(stream, 4, size);
        ASSERT_EQ(out.size(), size);
        EXPECT_TRUE(std::equal(text.begin(), text.end(), out.begin())) << size;
        // Up to FIRST_READ, the positions past the text come from the cleared ring and decode as
        // zeros.
        const std::size_t cleared = std::min<std::size_t>(size, FIRST_READ);
        EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(text.size()),
                             out.begin() + static_cast<std::ptrdiff_t>(cleared), 0),
                  static_cast<std::ptrdiff_t>(cleared - text.size()))
            << size;
    }
}

// Progress comes once the first input is read, at the first match and then every 8 KB coded; a
// hook that asks to stop (a user break) ends the input there: the stream stays whole and decodes
// to the input's start.
TEST(MatchFinder, ProgressHookStopsTheInput) {
    const Bytes text = makeText(17, 60000);
    struct Reports {
        std::vector<std::uint32_t> left;
        std::uint32_t total = 0;
        // Asks to stop on the third report by returning false.
        static bool note(void* user, std::uint32_t left, std::uint32_t total) {
            Reports* r = static_cast<Reports*>(user);
            r->left.push_back(left);
            r->total = total;
            return r->left.size() < 3;
        }
    } reports;
    MemoryInput in{text.data(), static_cast<std::uint32_t>(text.size()), 0};
    MemoryOutput out{};
    const CodecReader reader = memoryReader(&in);
    const CodecWriter writer = memoryWriter(&out);
    const CodecProgress progress{Reports::note, &reports};
    const SqueezeOptions options{4, '5', false};
    Squeezer* context = squeezerCreate(BLOCK_MAX);
    SqueezeTotals totals;
    EXPECT_EQ(squeezeStream(context, &options, static_cast<std::uint32_t>(text.size()), &reader,
                            &writer, &progress, &totals),
              CODEC_STOPPED);
    squeezerFree(context);
    const Bytes stream(out.data, out.data + out.size);
    memoryOutputFree(&out);
    EXPECT_FALSE(totals.stored);
    EXPECT_EQ(totals.packedBytes, stream.size());
    // The stop leaves fewer bytes coded than the declared size, so the parser reads blocks until
    // the stream ends rather than until size bytes.
    const Parsed p = parseStream(stream, 4, text.size(), true);
    std::size_t coded = 0;
    // A literal is one byte and a match its length, so the sum is the bytes the stream codes.
    for (const Item& item : p.items) coded += item.length == 0 ? 1 : item.length;
    ASSERT_EQ(reports.left.size(), 3u);
    EXPECT_EQ(reports.total, text.size());
    // The first report comes before any coding, with the full size still left.
    EXPECT_EQ(reports.left[0], text.size());
    EXPECT_LT(reports.left[1], text.size());
    // The stream ends exactly where the stop was asked, so the last report's remaining count
    // matches the bytes coded.
    EXPECT_EQ(reports.left[2], text.size() - coded);
    // About 8 KB apart: the step counts from where the last report fell, within one match.
    EXPECT_GT(reports.left[1] - reports.left[2],
              static_cast<std::uint32_t>(PROGRESS_STEP - MAX_MATCH));
    EXPECT_LT(reports.left[1] - reports.left[2],
              static_cast<std::uint32_t>(PROGRESS_STEP + MAX_MATCH));
    EXPECT_TRUE(std::equal(p.output.begin(), p.output.begin() + static_cast<std::ptrdiff_t>(coded),
                           text.begin()));
}

// ---------------------------------------------------------------------------------------------
// Block writer: exact bits

TEST(BlockWriter, SingleSymbolBlocks) {
    struct Case {
        int method;
        int length;  // 0: literal 'x'
        int items;
        std::vector<std::pair<int, std::uint32_t>> fields;
    };
    // Each case is one block with a count field, a bit-length code of one symbol, a one-symbol
    // symbol code and a one-symbol distance code. The header takes 14 + 5 + 5 + 9 + 9 + 5 + 5 = 52
    // bits, and items then cost only their extra bits.
    const Case cases[] = {
        // Count, bit-length code 0/0, symbol code 0/value, distance code, no bits per item.
        {4, 0, 3, {{14, 3}, {5, 0}, {5, 0}, {9, 0}, {9, 'x'}, {5, 0}, {5, 0}}},
        {1, 0, 3, {{14, 3}, {5, 0}, {5, 0}, {9, 0}, {9, 'x'}, {5, 0}, {5, 0}}},
        // Paired length 200 is symbol 450 with extra bit 1, distance class 0.
        {2, 200, 2, {{14, 2}, {5, 0}, {5, 0}, {9, 0}, {9, 450}, {5, 0}, {5, 0}, {1, 1}, {1, 1}}},
        // Length 12 is class 8 (symbol 264), extra value 1.
        {3, 12, 2, {{14, 2}, {5, 0}, {5, 0}, {9, 0}, {9, 264}, {5, 0}, {5, 0}, {1, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
        Writer w(c.method);
        // A distance value of 0 stands for distance 1, which the single-symbol distance code's
        // class 0 covers.
        for (int i = 0; i < c.items; ++i)
            if (c.length == 0)
                recordLiteral(w.s, 'x');
            else
                recordMatch(w.s, c.length, 0);
        EXPECT_EQ(w.finish(), packBits(c.fields)) << c.method;
        EXPECT_FALSE(w.s->failed);
    }
}

TEST(BlockWriter, BlockWithoutMatches) {
    Writer w(4);
    // The bit-length code's lengths give symbol 2 the code 0 and symbol 3 the code 1. The symbol
    // lengths are sent as symbol 2 with field 77 (20 + 77 = 97 zeros for symbols 0..96), then
    // symbol 3 twice for 'a' and 'b', so n = 99. The items are then 0 1 0 0.
    for (int c : {'a', 'b', 'a', 'a'}) recordLiteral(w.s, c);
    // 'a' and 'b' take one bit each. Bit-length code: symbol 2 (the run of 97 zeros) and
    // symbol 3 (length 1), both one bit: n = 4, lengths 0 0 1 z=0 1.
    const Bytes expected = packBits({{14, 4},
                                     {5, 4},
                                     {3, 0},
                                     {3, 0},
                                     {3, 1},
                                     {2, 0},
                                     {3, 1},
                                     {9, 99},
                                     {1, 0},
                                     {7, 77},
                                     {1, 1},
                                     {1, 1},
                                     {5, 0},
                                     {5, 0},
                                     {1, 0},
                                     {1, 1},
                                     {1, 0},
                                     {1, 0}});
    EXPECT_EQ(w.finish(), expected);
}

TEST(BlockWriter, ZeroRunsOfSymbolLengths) {
    struct Case {
        int run;
        std::vector<std::vector<int>> symbols;  // bit-length symbols with their fields
    };
    // Runs below 3 use single zeros, runs of 3..18 symbol 1 (field 15 is 18), 19 is a zero plus
    // 18, 20..146 symbol 2 with one field, and 147 and up a second field after 127.
    const Case cases[] = {
        {2, {{3}, {0}, {0}, {3}}},        {18, {{3}, {1, 15}, {3}}},
        {19, {{3}, {0}, {1, 15}, {3}}},   {20, {{3}, {2, 0}, {3}}},
        {146, {{3}, {2, 126}, {3}}},      {147, {{3}, {2, 127, 0}, {3}}},
        {254, {{3}, {2, 127, 107}, {3}}},
    };
    for (const Case& c : cases) {
        Writer w(4);
        // Literals 0 and run + 1 give those two symbols length 1, leaving exactly run zero lengths
        // between them.
        recordLiteral(w.s, 0);
        recordLiteral(w.s, c.run + 1);
        recordLiteral(w.s, 0);
        const Bytes stream = w.finish();
        const Parsed p = parseStream(stream, 4, 3);
        ASSERT_EQ(p.blocks.size(), 1u);
        EXPECT_EQ(p.blocks[0].bitLengthSymbols, c.symbols) << c.run;
        EXPECT_EQ(p.output, (Bytes{0, static_cast<std::uint8_t>(c.run + 1), 0}));
    }
}

// Fibonacci counts over 17 distance classes give lengths 1 to 16, sent as 3-bit fields up to
// 6 and as (length - 4) one bits and a zero from 7 on.
TEST(BlockWriter, LongShortCodeLengths) {
    Writer w(4);
    std::vector<int> counts = {1, 1};
    // Each count is the sum of the two before it. The 17 counts total 4180, and such weights give
    // the most skewed code: one length per depth, down to 16.
    while (counts.size() < 17)
        counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
    std::vector<Item> sent;
    for (int d = 0; d < 17; ++d)
        for (int k = 0; k < counts[d]; ++k) recordMatch(w.s, 3, DIST_BASE_2[d]);
    const Bytes stream = w.finish();
    const Parsed p = parseStream(stream, 4, 3 * 4180);
    ASSERT_EQ(p.items.size(), 4180u);
    const std::vector<int> expected = {16, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    std::vector<int> lengths = p.blocks[0].distanceCode.lengths;
    // The parser sizes the distance code to the full alphabet, but only the first 17 classes are
    // used.
    lengths.resize(17);
    EXPECT_EQ(lengths, expected);
    EXPECT_EQ(unsqueezeMemory(stream, 4, 3 * 4180).size(), 3u * 4180);
}

TEST(BlockWriter, ShortCodeZeroRunField) {
    struct Case {
        std::vector<std::uint8_t> lengths;
        std::vector<std::pair<int, std::uint32_t>> fields;
    };
    const Case cases[] = {
        // n = 3: z = 3 and nothing after it.
        {{1, 2, 2}, {{5, 3}, {3, 1}, {3, 2}, {3, 2}, {2, 3}}},
        {{2, 2, 2, 2}, {{5, 4}, {3, 2}, {3, 2}, {3, 2}, {2, 0}, {3, 2}}},
        {{2, 3, 3, 0, 2, 2}, {{5, 6}, {3, 2}, {3, 3}, {3, 3}, {2, 1}, {3, 2}, {3, 2}}},
        {{1, 3, 4, 0, 0, 0, 0, 7, 16, 16},
         {{5, 10}, {3, 1}, {3, 3}, {3, 4}, {2, 3}, {3, 0}, {4, 0xE}, {13, 0x1FFE}, {13, 0x1FFE}}},
    };
    for (const Case& c : cases) {
        Writer w(4);
        // 3 is the zero-run position: z follows the third length. The writer itself is given the
        // lengths, without a block around them.
        writeShortLengthsForTest(w.s, c.lengths.data(), static_cast<int>(c.lengths.size()), 3);
        putBits(w.s, 7, 0);
        w.s->failed = true;  // no block and no end mark: only the fields
        EXPECT_EQ(w.finish(), packBits(c.fields));
    }
}

TEST(BlockWriter, OutputMayEqualTheInputButNotExceedIt) {
    // Paired length 200 twice more: 52 + 4 bits are exactly 7 bytes, with no byte added at the end.
    struct Case {
        int items;
        std::uint32_t plain;
        std::size_t bytes;
        bool failed;
    };
    // With plain 7, four items fit exactly in 7 bytes. With plain 6, or five items needing 8
    // bytes, the stream is marked failed and stops at the plain size.
    const Case cases[] = {
        {4, 100, 7, false}, {5, 100, 8, false}, {4, 7, 7, false}, {4, 6, 6, true}, {5, 7, 7, true}};
    for (const Case& c : cases) {
        Writer w(2, c.plain);
        for (int i = 0; i < c.items; ++i) recordMatch(w.s, 200, 0);
        const Bytes stream = w.finish();
        EXPECT_EQ(stream.size(), c.bytes) << c.items << " " << c.plain;
        EXPECT_EQ(w.s->packedBytes, c.bytes);
        EXPECT_EQ(w.s->failed, c.failed);
    }
}

// Blocks far from the input's length are written on a faster path than those near it. Both give
// the same bytes, and the writer gets full buffers but for the last.
TEST(BlockWriter, FastAndCheckedPathsWriteTheSameBytes) {
    struct Chunks {
        Bytes bytes;
        std::vector<std::uint32_t> sizes;
        static bool write(void* user, const std::uint8_t* data, std::uint32_t n) {
            auto* c = static_cast<Chunks*>(user);
            c->bytes.insert(c->bytes.end(), data, data + n);
            c->sizes.push_back(n);
            return true;
        }
    };
    // Literals and matches of every length at distances all over the window, enough for three
    // blocks and several buffers.
    std::vector<std::pair<int, int>> items;  // (length, distance value); length 0: a literal
    // A fixed linear congruential generator with a fixed seed, so every method and both runs get
    // the same items.
    std::uint32_t x = 12345;
    const auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    for (int i = 0; i < 40000; ++i) {
        if (next() % 3 != 0)
            items.emplace_back(0, static_cast<int>(next() % 256));
        else
            items.emplace_back(MIN_MATCH + static_cast<int>(next() % (MAX_MATCH - MIN_MATCH + 1)),
                               static_cast<int>(next() % (MAX_DISTANCE + 1)));
    }
    for (int method = 1; method <= 4; ++method) {
        // Builds a context by hand, as Writer does, but with a writer that records each chunk's
        // size.
        const auto run = [&](std::uint32_t plain) {
            Chunks out;
            Squeezer* const s = squeezerCreate(BLOCK_MAX);
            s->plainBytes = plain;
            s->status = CODEC_OK;
            s->writer = CodecWriter{Chunks::write, &out};
            blocksBegin(s, method);
            for (const auto& [length, value] : items)
                if (length == 0)
                    recordLiteral(s, value);
                else
                    recordMatch(s, length, value);
            SqueezeTotals totals;
            finishStream(s, &totals);
            EXPECT_FALSE(totals.stored) << method;
            EXPECT_EQ(totals.packedBytes, out.bytes.size()) << method;
            squeezerFree(s);
            return out;
        };
        const Chunks fast = run(10000000);
        // Exactly as long as the stream: every block is near the limit.
        const Chunks checked = run(static_cast<std::uint32_t>(fast.bytes.size()));
        EXPECT_EQ(fast.bytes, checked.bytes) << method;
        for (const Chunks* c : {&fast, &checked}) {
            ASSERT_GT(c->sizes.size(), 2u);
            // Each chunk but the last must fill a whole SQUEEZE_OUTPUT_SIZE buffer.
            for (std::size_t i = 0; i + 1 < c->sizes.size(); ++i)
                EXPECT_EQ(c->sizes[i], static_cast<std::uint32_t>(SQUEEZE_OUTPUT_SIZE)) << method;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Block buffers when memory is short

TEST(ShortMemory, SmallerBlocksDecodeIdentically) {
    const Bytes data = makeSkewed(18, 40000);
    const SqueezeResult full = squeezeChecked(data, 4);
    // Asking for fewer than BLOCK_MAX items yields a context with a smaller block capacity.
    Squeezer* small = squeezerCreate(2400);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(squeezerBlockCapacity(small), 2303);
    const SqueezeResult r = squeezeMemory(data, 4, '5', false, small);
    squeezerFree(small);
    const Parsed p = parseStream(r.stream, 4, data.size());
    ASSERT_GT(p.blocks.size(), 3u);
    for (std::size_t b = 0; b + 1 < p.blocks.size(); ++b) {
        EXPECT_EQ(p.blocks[b].count, 2303);
    }
    EXPECT_EQ(p.output, data);
    // Smaller blocks mean more of them for the same input.
    EXPECT_LT(parseStream(full.stream, 4, data.size()).blocks.size(), p.blocks.size());
    EXPECT_EQ(unsqueezeMemory(r.stream, 4, static_cast<std::uint32_t>(data.size())), data);
}

TEST(ShortMemory, NoBlockBuffersNoContext) {
    // Below the smallest workable block size, no context is made.
    EXPECT_EQ(squeezerCreate(2302), nullptr);
}

// A caller's memory for contexts: counts the blocks it holds out and refuses blocks of more than
// `largest` bytes once `refuseAfter` blocks were given.
struct CountedMemory {
    static inline int live = 0;
    static inline int given = 0;
    static inline int refuseAfter = 0;
    static inline std::size_t largest = 0;
    static void* allocate(std::size_t bytes) {
        // Blocks of up to largest bytes are still given after refuseAfter grants; larger ones are
        // refused with nullptr.
        if (given >= refuseAfter && bytes > largest) return nullptr;
        ++given;
        ++live;
        return std::malloc(bytes);
    }
    static void release(void* block) {
        --live;
        std::free(block);
    }
};

TEST(ShortMemory, ContextInCallersMemory) {
    const Bytes data = makeSkewed(19, 60000);
    const SqueezeResult plain = squeezeChecked(data, 4);
    // squeezerCreate is given this table, so every block the context holds comes from
    // CountedMemory.
    constexpr SqueezerMemory memory{CountedMemory::allocate, CountedMemory::release};
    const struct {
        int refuseAfter;
        std::size_t largest;
        int capacity;  // 0: no context
    } cases[] = {
        {1000, 0, BLOCK_MAX},  // all it asks for
        {1, 2 * 4000, 3839},   // block buffers short: smaller blocks
        {1, 2 * 2000, 0},      // too short for the smallest blocks
        {0, 0, 0},             // nothing at all
    };
    for (const auto& c : cases) {
        CountedMemory::live = CountedMemory::given = 0;
        CountedMemory::refuseAfter = c.refuseAfter;
        CountedMemory::largest = c.largest;
        Squeezer* s = squeezerCreate(BLOCK_MAX, &memory);
        if (c.capacity == 0) {
            EXPECT_EQ(s, nullptr) << c.largest;
        } else {
            ASSERT_NE(s, nullptr) << c.largest;
            EXPECT_EQ(squeezerBlockCapacity(s), c.capacity);
            const SqueezeResult r = squeezeMemory(data, 4, '5', false, s);
            if (c.capacity == BLOCK_MAX) {
                EXPECT_EQ(r.stream, plain.stream);
            }
            EXPECT_EQ(unsqueezeMemory(r.stream, 4, static_cast<std::uint32_t>(data.size())), data);
            squeezerFree(s);
        }
        // Every grant must be released, including when creation fails part way.
        EXPECT_EQ(CountedMemory::live, 0) << c.largest;
    }
}

// ---------------------------------------------------------------------------------------------
// Pinned output: any change of the encoder's bytes shows here.

TEST(PinnedOutput, CompressedSizes) {
    struct Input {
        const char* name;
        Bytes data;
    };
    const std::vector<Input> inputs = {
        {"text", makeText(100, 50000)},
        {"records", makeRecords(101, 50000)},
        {"skewed", makeSkewed(102, 50000)},
        {"mixed",
         concat(makeText(103, 20000), concat(makeRecords(104, 20000), makeText(103, 20000)))},
    };
    const int levels[] = {'0', '5', '9', 0xEC};
    // sizes[input][method - 1][level]
    const std::uint32_t sizes[4][4][4] = {
        {{11870, 12133, 14163, 11870},
         {11857, 12110, 14140, 11857},
         {11872, 12136, 14160, 11872},
         {11859, 12114, 14137, 11859}},
        {{17719, 17881, 19238, 17719},
         {17579, 17736, 18990, 17579},
         {17844, 18022, 19273, 17844},
         {17704, 17877, 19026, 17704}},
        {{40066, 40066, 40068, 40066},
         {40044, 40044, 40048, 40044},
         {40066, 40066, 40068, 40066},
         {40044, 40044, 40048, 40044}},
        {{17698, 17920, 20023, 17698},
         {17609, 17810, 19889, 17609},
         {17727, 17948, 20033, 17727},
         {17638, 17838, 19898, 17638}},
    };
    std::string table;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        table += "        {";
        for (int method = 1; method <= 4; ++method) {
            table += "{";
            for (int l = 0; l < 4; ++l) {
                const SqueezeResult r = squeezeMemory(inputs[i].data, method, levels[l]);
                const std::uint32_t size =
                    r.failed ? 0 : static_cast<std::uint32_t>(r.stream.size());
                table += std::to_string(size) + (l < 3 ? ", " : "");
                EXPECT_EQ(size, sizes[i][method - 1][l])
                    << inputs[i].name << " method " << method << " level " << levels[l];
            }
            table += method < 4 ? "}, " : "}";
        }
        table += "},\n";
    }
    // On a mismatch the measured table is printed in the same layout as sizes.
    if (HasFailure()) std::printf("%s", table.c_str());
}

TEST(PinnedOutput, StreamChecksums) {
    struct Case {
        int method;
        int level;
        std::uint32_t crc;
    };
    const Bytes data = concat(makeText(200, 30000), makeRecords(201, 10000));
    const Case cases[] = {{1, '5', 0xeae95509},
                          {2, '9', 0x5c833759},
                          {3, '0', 0x0f12b995},
                          {4, '5', 0x4c852aed},
                          {4, 0xEC, 0xe3fc4f04}};
    for (const Case& c : cases) {
        const SqueezeResult r = squeezeMemory(data, c.method, c.level);
        // The stream's own CRC-32 is printed in hex on a mismatch.
        EXPECT_EQ(crc32Of(r.stream), c.crc)
            << c.method << " " << c.level << " 0x" << std::hex << crc32Of(r.stream);
    }
}

}  // namespace
