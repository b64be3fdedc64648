// The decoder of squeezed streams: the bit reader over inArchive, the lookup tables built from
// each block's code lengths, and the chunked LZ77 output into window. Owns all decoder state;
// everything is static and fixed in size, nothing is allocated.
#include "codec/decode.h"

#include <cstring>

#include "archive/streams.h"
#include "codec/stream_tables.h"
#include "codec/workspace.h"
#include "console/fatal.h"

#ifdef TUK_FUZZ
std::jmp_buf* decodeCorruptJump = nullptr;
#endif

namespace {

// ---------------------------------------------------------------------------------------------
// Stream checks. Every test of stream bits that could take the decoder outside its tables goes
// through STREAM_CHECK.

[[noreturn]] __attribute__((noinline, cold)) void corruptStream() {
#ifdef TUK_FUZZ
    if (decodeCorruptJump != nullptr) std::longjmp(*decodeCorruptJump, 1);
#endif
    fatalError("Corrupt archive-file", nullptr, EXIT_CORRUPT_ARCHIVE);
}

#define STREAM_CHECK(ok)                                 \
    do {                                                 \
        if (__builtin_expect(!(ok), 0)) corruptStream(); \
    } while (0)

// ---------------------------------------------------------------------------------------------
// Limits and table layout.

constexpr std::uint32_t WINDOW_MASK = WINDOW_SIZE - 1;
static_assert((WINDOW_SIZE & WINDOW_MASK) == 0, "the window is used circularly");

constexpr int ITEM_COUNT_BITS = 14;   // block header: items in the block
constexpr int SHORT_COUNT_BITS = 5;   // short code description: count n, or the single symbol
constexpr int SYM_COUNT_BITS = 9;     // symbol code lengths: count n, or the single symbol
constexpr int ZERO_RUN_FIELD_AT = 3;  // bit-length code: the 2-bit zero run follows symbol 2
constexpr int SHORT_SYMBOLS = 32;     // 5-bit symbol values of the short codes
constexpr int SYM_SYMBOLS = 512;      // 9-bit symbol values of the symbol code
constexpr int METHOD_1_3_CLASSES = 16;

// Lookup tables: the first ROOT bits of the stream index the root table; codes longer than
// that continue in a subtable of 2^(longest code - ROOT) entries hung off their root entry.
// Under one root entry the code tree is complete and at least one level deep, so it holds two
// codes or more: the symbol code (511 symbols) needs at most 255 subtables of at most 16
// entries, the short codes (31 symbols, 10-bit root) at most 15 of at most 64.
constexpr int SYM_ROOT_BITS = 12;
constexpr int SHORT_ROOT_BITS = 10;
constexpr int SYM_TABLE_SIZE = (1 << SYM_ROOT_BITS) + 255 * (1 << (MAX_CODE_BITS - SYM_ROOT_BITS));
constexpr int SHORT_TABLE_SIZE =
    (1 << SHORT_ROOT_BITS) + 15 * (1 << (MAX_CODE_BITS - SHORT_ROOT_BITS));

// A table entry: bits 0-7 code length in bits, 8-11 extra bits to read after the code (for a
// subtable link: its index bits), 12-13 kind, 16-31 value (literal byte, bit-length symbol,
// match length base, distance value base, or the subtable's start).
constexpr std::uint32_t KIND_PLAIN = 0u << 12;  // literal byte or bit-length symbol
constexpr std::uint32_t KIND_MATCH = 1u << 12;  // match length (symbol code) or distance class
constexpr std::uint32_t KIND_LINK = 2u << 12;   // subtable link
constexpr std::uint32_t KIND_BAD = 3u << 12;    // a symbol the method does not define
constexpr std::uint32_t KIND_MASK = 3u << 12;

constexpr std::uint32_t makeEntry(std::uint32_t kind, std::uint32_t value, std::uint32_t extra) {
    return value << 16 | kind | extra << 8;
}
inline std::uint32_t entryBits(std::uint32_t e) {
    return e & 0xFF;
}
inline std::uint32_t entryExtra(std::uint32_t e) {
    return (e >> 8) & 0xF;
}
inline std::uint32_t entryValue(std::uint32_t e) {
    return e >> 16;
}

// ---------------------------------------------------------------------------------------------
// Decoder state, kept from one call to the next within a stream.

struct BitReader {
    std::uint64_t bits;  // the next stream bit is bit 63
    std::uint32_t have;  // valid bits at the top of `bits` (64: only zero bits follow)
};
// Bits of `bits` below the valid ones are zero or the true stream bits that follow (bytes that
// were looked at but not yet taken, all within packedBytes), so OR-ing the next bytes in is safe.

BitReader reader;
std::int32_t itemsLeft;    // items of the current block still to decode
std::uint32_t pending;     // bytes of the current match still to copy
std::uint32_t pendingSrc;  // window position the next of them comes from

std::uint32_t symTable[SYM_TABLE_SIZE];
std::uint32_t bitLenTable[SHORT_TABLE_SIZE];
std::uint32_t distTable[SHORT_TABLE_SIZE];

std::uint8_t lengths[SYM_SYMBOLS];         // code lengths being read
std::uint16_t sortedSymbols[SYM_SYMBOLS];  // symbols by code length, then number
std::uint32_t symEntries[SYM_SYMBOLS];     // what each symbol means, before its code length
std::uint32_t shortEntries[SHORT_SYMBOLS];
int symEntriesMethod;  // method symEntries was made for (0: none)

// ---------------------------------------------------------------------------------------------
// Bit reader, slow side (block headers, refills near the end of the stream or the buffer).

// Fills the reader to more than 56 valid bits, one byte at a time, or marks that only zero bits
// follow once packedBytes (or the file) is used up.
void refillSlow() {
    while (reader.have <= 56) {
        if (packedBytes == 0) {
            reader.have = 64;
            return;
        }
        int c = dosGetc(inArchive);
        if (c < 0) {  // the file ends inside the stream: zero bits from here on
            packedBytes = 0;
            reader.have = 64;
            return;
        }
        --packedBytes;
        reader.bits |= static_cast<std::uint64_t>(c) << (56 - reader.have);
        reader.have += 8;
    }
}

inline void ensureBits(std::uint32_t n) {
    if (reader.have < n) refillSlow();
}

// The next n (0..16) bits as a number; n = 0 gives 0.
inline std::uint32_t peekBits(std::uint32_t n) {
    return static_cast<std::uint32_t>((reader.bits >> 1) >> (63 - n));
}

inline void dropBits(std::uint32_t n) {
    reader.bits <<= n;
    reader.have -= n;
}

std::uint32_t getBits(std::uint32_t n) {
    ensureBits(n);
    std::uint32_t v = peekBits(n);
    dropBits(n);
    return v;
}

// Decodes one symbol with a table (root bits given) and removes its code bits.
std::uint32_t decodeSlow(const std::uint32_t* table, int rootBits) {
    ensureBits(MAX_CODE_BITS);
    std::uint32_t e = table[reader.bits >> (64 - rootBits)];
    if ((e & KIND_MASK) == KIND_LINK)
        e = table[entryValue(e) + ((reader.bits << rootBits) >> (64 - entryExtra(e)))];
    dropBits(entryBits(e));
    return e;
}

// ---------------------------------------------------------------------------------------------
// Table building.

// Makes a table that gives `e` for every input and takes no bits: a single-symbol code.
void fillSingle(std::uint32_t* table, int rootBits, std::uint32_t e) {
    for (int i = 0; i < (1 << rootBits); ++i) table[i] = e;
}

// Builds the lookup table of the canonical code given by lengths[0..n) (each 0..16), whose
// symbol s means entries[s]. A code of two or more symbols must fill its code space exactly;
// one that is incomplete or over-subscribed is corrupt. All lengths 0 gives symbol 0 in zero
// bits, like a single-symbol code.
void buildTable(const std::uint8_t* lens, int n, const std::uint32_t* entries, int rootBits,
                std::uint32_t* table, int tableSize) {
    std::uint32_t count[MAX_CODE_BITS + 1] = {};
    for (int s = 0; s < n; ++s) ++count[lens[s]];
    count[0] = 0;

    // The code space in units of the longest code: exactly 2^16 when complete.
    std::uint32_t space = 0;
    int longest = 0;
    std::uint32_t offset[MAX_CODE_BITS + 1];
    std::uint32_t next[MAX_CODE_BITS + 1];  // next canonical code of each length
    std::uint32_t code = 0;
    std::uint32_t total = 0;
    for (int len = 1; len <= MAX_CODE_BITS; ++len) {
        space += count[len] << (MAX_CODE_BITS - len);
        if (count[len] != 0) longest = len;
        code = (code + count[len - 1]) << 1;
        next[len] = code;
        offset[len] = total;
        total += count[len];
    }
    if (longest == 0) {
        fillSingle(table, rootBits, entries[0]);
        return;
    }
    STREAM_CHECK(space == 1u << MAX_CODE_BITS);

    for (int s = 0; s < n; ++s)
        if (lens[s] != 0) sortedSymbols[offset[lens[s]]++] = static_cast<std::uint16_t>(s);

    const int subBits = longest > rootBits ? longest - rootBits : 0;
    std::uint32_t freeAt = 1u << rootBits;  // next unused subtable entry
    std::uint32_t subStart = 0;
    std::uint32_t linkedRoot = ~0u;
    for (std::uint32_t i = 0; i < total; ++i) {
        const int s = sortedSymbols[i];
        const int len = lens[s];
        const std::uint32_t c = next[len]++;
        const std::uint32_t e = entries[s] | static_cast<std::uint32_t>(len);
        std::uint32_t* at;
        std::uint32_t reps;
        if (len <= rootBits) {
            at = table + (c << (rootBits - len));
            reps = 1u << (rootBits - len);
        } else {
            // Canonical codes in this order rise, so the codes under one root entry are adjacent.
            const std::uint32_t root = c >> (len - rootBits);
            if (root != linkedRoot) {
                STREAM_CHECK(freeAt + (1u << subBits) <= static_cast<std::uint32_t>(tableSize));
                table[root] = makeEntry(KIND_LINK, freeAt, static_cast<std::uint32_t>(subBits));
                subStart = freeAt;
                freeAt += 1u << subBits;
                linkedRoot = root;
            }
            const std::uint32_t low = c & ((1u << (len - rootBits)) - 1);
            at = table + subStart + (low << (longest - len));
            reps = 1u << (longest - len);
        }
        for (std::uint32_t k = 0; k < reps; ++k) at[k] = e;
    }
}

// What the 512 symbol-code values mean for a method: literals, match lengths with their extra
// bits, or undefined.
void makeSymEntries(int method) {
    if (symEntriesMethod == method) return;
    for (std::uint32_t s = 0; s < SYM_SYMBOLS; ++s) {
        std::uint32_t e;
        if (s < 256) {
            e = makeEntry(KIND_PLAIN, s, 0);
        } else if (s >= static_cast<std::uint32_t>(SYMBOL_COUNT)) {
            e = KIND_BAD;
        } else if (method == 1 || method == 2) {
            if (s < PAIRED_LENGTH_SYMBOL)
                e = makeEntry(KIND_MATCH, s - 253, 0);
            else
                e = makeEntry(KIND_MATCH, 2 * (s - PAIRED_LENGTH_SYMBOL) + 195, 1);
        } else if (s - 256 < static_cast<std::uint32_t>(LENGTH_CLASS_COUNT)) {
            e = makeEntry(KIND_MATCH, MIN_MATCH + LENGTH_BASE[s - 256], LENGTH_EXTRA[s - 256]);
        } else {
            e = KIND_BAD;
        }
        symEntries[s] = e;
    }
    symEntriesMethod = method;
}

// Reads a short code description (the bit-length code when bitLengths, else the distance code)
// and builds its table.
void readShortCode(bool bitLengths) {
    const int alphabet = bitLengths ? BITLEN_COUNT : DIST_COUNT;
    const int classes = (loadedMethod == 1 || loadedMethod == 3) ? METHOD_1_3_CLASSES : DIST_COUNT;
    for (std::uint32_t s = 0; s < SHORT_SYMBOLS; ++s) {
        if (bitLengths)
            shortEntries[s] = s < BITLEN_COUNT ? makeEntry(KIND_PLAIN, s, 0) : KIND_BAD;
        else
            shortEntries[s] = s < static_cast<std::uint32_t>(classes)
                                  ? makeEntry(KIND_MATCH, distBase[s], distExtra[s])
                                  : KIND_BAD;
    }
    std::uint32_t* table = bitLengths ? bitLenTable : distTable;

    const std::uint32_t n = getBits(SHORT_COUNT_BITS);
    if (n == 0) {
        fillSingle(table, SHORT_ROOT_BITS, shortEntries[getBits(SHORT_COUNT_BITS)]);
        return;
    }
    std::memset(lengths, 0, DIST_COUNT);
    for (std::uint32_t i = 0; i < n; ++i) {
        // 0..6 in three bits; 7..16 as (length - 4) one bits and a zero.
        ensureBits(MAX_CODE_BITS);
        std::uint32_t len = peekBits(3);
        if (len < 7) {
            dropBits(3);
        } else {
            const std::uint32_t ones =
                static_cast<std::uint32_t>(__builtin_clzll(~(reader.bits << 3)));
            STREAM_CHECK(ones <= MAX_CODE_BITS - 7);
            len = 7 + ones;
            dropBits(len - 3);
        }
        lengths[i] = static_cast<std::uint8_t>(len);
        if (bitLengths && i == ZERO_RUN_FIELD_AT - 1) i += getBits(2);
    }
    buildTable(lengths, alphabet, shortEntries, SHORT_ROOT_BITS, table, SHORT_TABLE_SIZE);
}

// Reads the symbol code lengths with the bit-length code and builds the symbol table.
void readSymbolCode() {
    const std::uint32_t n = getBits(SYM_COUNT_BITS);
    if (n == 0) {
        fillSingle(symTable, SYM_ROOT_BITS, symEntries[getBits(SYM_COUNT_BITS)]);
        return;
    }
    std::memset(lengths, 0, sizeof lengths);
    std::uint32_t i = 0;
    while (i < n) {
        const std::uint32_t e = decodeSlow(bitLenTable, SHORT_ROOT_BITS);
        STREAM_CHECK((e & KIND_MASK) == KIND_PLAIN);
        const std::uint32_t c = entryValue(e);
        if (c >= 3) {
            lengths[i++] = static_cast<std::uint8_t>(c - 2);
            continue;
        }
        std::uint32_t zeros;
        if (c == 0) {
            zeros = 1;
        } else if (c == 1) {
            zeros = getBits(4) + 3;
        } else {
            zeros = 20;
            std::uint32_t k;
            do {
                k = getBits(7);
                zeros += k;
                STREAM_CHECK(i + zeros <= static_cast<std::uint32_t>(SYMBOL_COUNT));
            } while (k == 127);
        }
        STREAM_CHECK(i + zeros <= static_cast<std::uint32_t>(SYMBOL_COUNT));
        i += zeros;  // the lengths are already 0
    }
    buildTable(lengths, SYMBOL_COUNT, symEntries, SYM_ROOT_BITS, symTable, SYM_TABLE_SIZE);
}

// Reads a block header: item count, bit-length code, symbol code, distance code.
__attribute__((noinline)) void readBlockHeader() {
    itemsLeft = static_cast<std::int32_t>(getBits(ITEM_COUNT_BITS));
    STREAM_CHECK(itemsLeft > 0);
    readShortCode(true);
    makeSymEntries(loadedMethod);
    readSymbolCode();
    readShortCode(false);
}

// Copies the current match byte by byte (source wrapping round the window) until it is done or
// the output position r reaches count; returns the new r.
std::uint32_t copyPending(std::uint32_t r, std::uint32_t count) {
    std::uint8_t* const w = window;
    std::uint32_t src = pendingSrc;
    std::uint32_t left = pending;
    while (left > 0 && r < count) {
        w[r++] = w[src];
        src = (src + 1) & WINDOW_MASK;
        --left;
    }
    pending = left;
    pendingSrc = src;
    return r;
}

inline std::uint64_t loadBigEndian64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Bytes a wide match copy may move past the end of the match; it puts them back afterwards.
constexpr std::uint32_t COPY_STEP = 16;

// Copies the match of len bytes at window position src to position r, with the result of a
// byte-by-byte forward copy. Preconditions: 3 <= len; src + len and r + len are at most
// WINDOW_SIZE (the source does not wrap).
inline void copyMatch(std::uint32_t r, std::uint32_t src, std::uint32_t len) {
    std::uint8_t* const dst = window + r;
    const std::uint8_t* const from = window + src;
    const std::uint32_t gap = src < r ? r - src : src - r;
    if (gap >= COPY_STEP && (src > r ? src : r) + len + COPY_STEP <= WINDOW_SIZE) {
        // 16-byte moves, the last one running up to 15 bytes past the match. The bytes after the
        // match are still history that later matches may read, so they are saved first and put
        // back at the end. Each 16 bytes read are final before they are read: they lie at least
        // 16 behind the bytes written, or ahead of everything written so far.
        std::uint8_t after[COPY_STEP];
        std::memcpy(after, dst + len, COPY_STEP);
        std::uint32_t i = 0;
        do {
            std::uint8_t v[COPY_STEP];
            std::memcpy(v, from + i, COPY_STEP);
            std::memcpy(dst + i, v, COPY_STEP);
            i += COPY_STEP;
        } while (i < len);
        std::memcpy(dst + len, after, COPY_STEP);
        return;
    }
    if (gap >= 8) {
        // Every 8 bytes read are final before they are read: either they lie at least 8 behind
        // the bytes written, or ahead of everything written so far.
        if (len >= 8) {
            std::uint32_t i = 0;
            do {
                std::uint64_t v;
                std::memcpy(&v, from + i, 8);
                std::memcpy(dst + i, &v, 8);
                i += 8;
            } while (i + 8 <= len);
            if (i < len) {
                std::uint64_t v;
                std::memcpy(&v, from + len - 8, 8);
                std::memcpy(dst + len - 8, &v, 8);
            }
        } else if (len >= 4) {
            std::uint32_t a, b;
            std::memcpy(&a, from, 4);
            std::memcpy(&b, from + len - 4, 4);
            std::memcpy(dst, &a, 4);
            std::memcpy(dst + len - 4, &b, 4);
        } else {
            dst[0] = from[0];
            dst[1] = from[1];
            dst[2] = from[2];
        }
    } else if (from + 1 == dst) {
        std::memset(dst, *from, len);
    } else {
        for (std::uint32_t i = 0; i < len; ++i) dst[i] = from[i];
    }
}

}  // namespace

void unsqueezeStart(int method) {
    reader.bits = 0;
    reader.have = 0;
    itemsLeft = 0;
    std::memset(window, 0, WINDOW_SIZE);
    std::memset(window + WINDOW_SIZE - PREHISTORY_SPACES, ' ', PREHISTORY_SPACES);
    selectTables(method);
    pending = 0;
    pendingSrc = 0;
}

void unsqueezeFinish() {
    while (packedBytes > 0) {
        std::uint32_t avail = 0;
        dosReadAhead(inArchive, &avail);
        if (avail > 0) {
            const std::uint32_t n = avail < packedBytes ? avail : packedBytes;
            dosConsume(inArchive, n);
            packedBytes -= n;
        } else {
            if (dosGetc(inArchive) < 0) break;
            --packedBytes;
        }
    }
    packedBytes = 0;
    reader.bits = 0;
    reader.have = 64;
}

// The hot loop keeps the bit reader in locals. Entry assumptions: pending is 0 and r < count.
// The stream buffer is read directly while at least 8 bytes lie in it within packedBytes
// (`inPos < inFast`); otherwise the bytes come one at a time through refillSlow.
void unsqueeze(std::uint32_t count) {
    if (count == 0) return;
    std::uint32_t r = 0;
    if (pending > 0) {
        r = copyPending(0, count);
        if (r == count) return;
    }

    std::uint8_t* const w = window;
    std::uint64_t bits;
    std::uint32_t have;
    const std::uint8_t* in;
    std::uint32_t inPos;
    std::uint32_t inFast;
    std::int32_t left;  // itemsLeft, kept here while the loop runs

#define LOAD_READER()                                   \
    do {                                                \
        bits = reader.bits;                             \
        have = reader.have;                             \
        std::uint32_t avail_;                           \
        in = dosReadAhead(inArchive, &avail_);          \
        if (avail_ > packedBytes) avail_ = packedBytes; \
        inFast = avail_ >= 8 ? avail_ - 7 : 0;          \
        inPos = 0;                                      \
        left = itemsLeft;                               \
    } while (0)
#define SAVE_READER()                 \
    do {                              \
        dosConsume(inArchive, inPos); \
        packedBytes -= inPos;         \
        reader.bits = bits;           \
        reader.have = have;           \
        itemsLeft = left;             \
    } while (0)
#define DROP(n)       \
    do {              \
        bits <<= (n); \
        have -= (n);  \
    } while (0)

    LOAD_READER();
    for (;;) {
        if (left == 0) {
            SAVE_READER();
            readBlockHeader();
            LOAD_READER();
        }
        // At most 16 + 6 + 16 + 14 bits make one item; the refill leaves at least 56.
        if (have <= 56) {
            if (inPos < inFast) {
                bits |= loadBigEndian64(in + inPos) >> have;
                inPos += (63 - have) >> 3;
                have |= 56;
            } else {
                SAVE_READER();
                refillSlow();
                LOAD_READER();
            }
        }

        std::uint32_t e = symTable[bits >> (64 - SYM_ROOT_BITS)];
        if ((e & KIND_MASK) == KIND_LINK)
            e = symTable[entryValue(e) + ((bits << SYM_ROOT_BITS) >> (64 - entryExtra(e)))];
        DROP(entryBits(e));
        --left;
        if ((e & KIND_MASK) == KIND_PLAIN) {
            w[r++] = static_cast<std::uint8_t>(entryValue(e));
            if (r == count) break;
            // At least 40 bits are left: enough for a second literal without a refill.
            if (left == 0) continue;
            e = symTable[bits >> (64 - SYM_ROOT_BITS)];
            if ((e & KIND_MASK) != KIND_PLAIN) continue;
            DROP(entryBits(e));
            --left;
            w[r++] = static_cast<std::uint8_t>(entryValue(e));
            if (r == count) break;
            continue;
        }
        STREAM_CHECK((e & KIND_MASK) == KIND_MATCH);
        std::uint32_t n = entryExtra(e);
        const std::uint32_t len =
            entryValue(e) + static_cast<std::uint32_t>((bits >> 1) >> (63 - n));
        DROP(n);

        std::uint32_t d = distTable[bits >> (64 - SHORT_ROOT_BITS)];
        if ((d & KIND_MASK) == KIND_LINK)
            d = distTable[entryValue(d) + ((bits << SHORT_ROOT_BITS) >> (64 - entryExtra(d)))];
        DROP(entryBits(d));
        STREAM_CHECK((d & KIND_MASK) == KIND_MATCH);
        n = entryExtra(d);
        const std::uint32_t dist =
            entryValue(d) + static_cast<std::uint32_t>((bits >> 1) >> (63 - n)) + 1;
        DROP(n);

        const std::uint32_t src = (r - dist) & WINDOW_MASK;
        if (len <= count - r && src + len <= static_cast<std::uint32_t>(WINDOW_SIZE)) {
            copyMatch(r, src, len);
            r += len;
            if (r == count) break;
        } else {
            pending = len;
            pendingSrc = src;
            r = copyPending(r, count);
            if (r == count) break;
        }
    }
    SAVE_READER();
#undef LOAD_READER
#undef SAVE_READER
#undef DROP
}
