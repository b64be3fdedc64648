// The decoder of squeezed streams: the bit reader over the context's input buffer, the lookup
// tables built from each block's code lengths, and the chunked LZ77 output into the context's
// window. All state lives in the Unsqueezer; nothing is allocated.
#include "codec/decode.h"

#include <cstring>

#include "codec/decode_entries.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Stream checks. Every test of stream bits that could take the decoder outside its tables goes
// through STREAM_CHECK: a failed test marks the context corrupt and runs `leave` (a return or a
// break out of the decoding loop).

#define STREAM_CHECK(ok, leave)           \
    do {                                  \
        if (__builtin_expect(!(ok), 0)) { \
            u->status = CODEC_CORRUPT;    \
            leave;                        \
        }                                 \
    } while (0)

// ---------------------------------------------------------------------------------------------
// Limits and table layout.

constexpr std::uint32_t WINDOW_MASK = WINDOW_SIZE - 1;
static_assert((WINDOW_SIZE & WINDOW_MASK) == 0, "the window is used circularly");

constexpr int SHORT_SYMBOLS = 32;  // 5-bit symbol values of the short codes
constexpr int SYM_SYMBOLS = 512;   // 9-bit symbol values of the symbol code
static_assert(SHORT_SYMBOLS == 1 << SHORT_COUNT_BITS && SYM_SYMBOLS == 1 << SYM_COUNT_BITS);
static_assert(sizeof(Unsqueezer::lengths) == SYM_SYMBOLS &&
              sizeof(Unsqueezer::shortEntries) == SHORT_SYMBOLS * sizeof(std::uint32_t));

// Bits of u->bits below the valid ones are zero or the true stream bits that follow (bytes that
// were looked at but not yet taken, all within input[inPos..inEnd)), so OR-ing the next bytes in
// is safe.

// ---------------------------------------------------------------------------------------------
// Input buffer and bit reader, slow side (block headers, refills near the end of the stream or
// of the buffer).

// Moves the bytes not yet taken to the front of input[] and reads more behind them, up to the
// buffer's end and never past the stream. A reader that ends early ends the stream there (zero
// bits follow); one that fails also sets CODEC_READ_ERROR.
void fillInput(Unsqueezer* u) {
    const std::uint32_t keep = u->inEnd - u->inPos;
    std::memmove(u->input, u->input + u->inPos, keep);
    u->inPos = 0;
    u->inEnd = keep;
    while (u->packedLeft > 0 && u->inEnd < static_cast<std::uint32_t>(UNSQUEEZE_INPUT_SIZE)) {
        std::uint32_t want = UNSQUEEZE_INPUT_SIZE - u->inEnd;
        if (want > u->packedLeft) want = u->packedLeft;
        const std::int32_t got = u->reader.read(u->reader.user, u->input + u->inEnd, want);
        if (got <= 0) {
            if (got < 0 && u->status == CODEC_OK) u->status = CODEC_READ_ERROR;
            u->packedLeft = 0;
            return;
        }
        u->inEnd += static_cast<std::uint32_t>(got);
        u->packedLeft -= static_cast<std::uint32_t>(got);
    }
}

// Input bytes the fast loop needs in the buffer: two refills of up to 7 bytes, the second
// loading 8.
constexpr std::uint32_t FAST_INPUT_BYTES = 15;

// Fills the reader to more than 56 valid bits, one byte at a time, or marks that only zero bits
// follow once the stream's bytes are used up. Tops the buffer up first when fewer than
// FAST_INPUT_BYTES are left in it, so that the fast loop can take over again.
void refillSlow(Unsqueezer* u) {
    if (u->inEnd - u->inPos < FAST_INPUT_BYTES && u->packedLeft > 0) fillInput(u);
    while (u->have <= 56) {
        if (u->inPos == u->inEnd) {
            u->have = 64;
            return;
        }
        u->bits |= static_cast<std::uint64_t>(u->input[u->inPos++]) << (56 - u->have);
        u->have += 8;
    }
}

inline void ensureBits(Unsqueezer* u, std::uint32_t n) {
    if (u->have < n) refillSlow(u);
}

// The next n (0..16) bits as a number; n = 0 gives 0.
inline std::uint32_t peekBits(const Unsqueezer* u, std::uint32_t n) {
    return static_cast<std::uint32_t>((u->bits >> 1) >> (63 - n));
}

inline void dropBits(Unsqueezer* u, std::uint32_t n) {
    u->bits <<= n;
    u->have -= n;
}

std::uint32_t getBits(Unsqueezer* u, std::uint32_t n) {
    ensureBits(u, n);
    std::uint32_t v = peekBits(u, n);
    dropBits(u, n);
    return v;
}

// Decodes one symbol with a table (root bits given) and removes its code bits.
std::uint32_t decodeSlow(Unsqueezer* u, const std::uint32_t* table, int rootBits) {
    ensureBits(u, MAX_CODE_BITS);
    std::uint32_t e = table[u->bits >> (64 - rootBits)];
    if ((e & KIND_MASK) == KIND_LINK)
        e = table[entryValue(e) + ((u->bits << rootBits) >> (64 - entryExtra(e)))];
    dropBits(u, entryBits(e));
    return e;
}

// ---------------------------------------------------------------------------------------------
// Table building.

// Makes a table that gives `e` for every input and takes no bits: a single-symbol code.
void fillSingle(std::uint32_t* table, int rootBits, std::uint32_t e) {
    for (int i = 0; i < (1 << rootBits); ++i) table[i] = e;
}

// Counts the code lengths lens[from..to) into count[0..16].
void countLengths(const std::uint8_t* lens, int from, int to, std::uint32_t* count) {
    for (int s = from; s < to; ++s) ++count[lens[s]];
}

// Builds the lookup table of the canonical code given by lengths[0..n) (each 0..16), whose
// symbol s means entries[s]; count[] holds how many of each length there are among
// lengths[0..counted). A code of two or more symbols must fill its code space exactly; one that
// is incomplete or over-subscribed is corrupt (false). All lengths 0 gives symbol 0 in zero
// bits, like a single-symbol code.
bool buildTable(Unsqueezer* u, const std::uint8_t* lens, int n, std::uint32_t* count, int counted,
                const std::uint32_t* entries, int rootBits, std::uint32_t* table, int tableSize) {
    countLengths(lens, counted, n, count);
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
        return true;
    }
    STREAM_CHECK(space == 1u << MAX_CODE_BITS, return false);

    std::uint16_t* const sorted = u->sortedSymbols;
    for (int s = 0; s < n; ++s)
        if (lens[s] != 0) sorted[offset[lens[s]]++] = static_cast<std::uint16_t>(s);

    const int subBits = longest > rootBits ? longest - rootBits : 0;
    std::uint32_t freeAt = 1u << rootBits;  // next unused subtable entry
    std::uint32_t subStart = 0;
    std::uint32_t linkedRoot = ~0u;
    for (std::uint32_t i = 0; i < total; ++i) {
        const int s = sorted[i];
        const int len = lens[s];
        const std::uint32_t c = next[len]++;
        const std::uint32_t e = entries[s] + static_cast<std::uint32_t>(len);
        std::uint32_t* at;
        std::uint32_t reps;
        if (len <= rootBits) {
            at = table + (c << (rootBits - len));
            reps = 1u << (rootBits - len);
        } else {
            // Canonical codes in this order rise, so the codes under one root entry are adjacent.
            const std::uint32_t root = c >> (len - rootBits);
            if (root != linkedRoot) {
                STREAM_CHECK(freeAt + (1u << subBits) <= static_cast<std::uint32_t>(tableSize),
                             return false);
                table[root] = makeLink(freeAt, static_cast<std::uint32_t>(subBits));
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
    return true;
}

// What the 512 symbol-code values mean for a method: literals, match lengths with their extra
// bits, or undefined.
void makeSymEntries(Unsqueezer* u, int method) {
    for (std::uint32_t s = 0; s < SYM_SYMBOLS; ++s) {
        std::uint32_t e;
        if (s < LITERAL_COUNT) {
            e = makeEntry(KIND_PLAIN, s, 0);
        } else if (s >= static_cast<std::uint32_t>(SYMBOL_COUNT)) {
            e = KIND_BAD;
        } else if (method == 1 || method == 2) {
            if (s < PAIRED_LENGTH_SYMBOL)
                e = makeEntry(KIND_MATCH, s - LENGTH_SYMBOL_OFFSET, 0);
            else
                e = makeEntry(KIND_MATCH, 2 * (s - PAIRED_LENGTH_SYMBOL) + PAIRED_LENGTH_BASE, 1);
        } else if (s - LITERAL_COUNT < static_cast<std::uint32_t>(LENGTH_CLASS_COUNT)) {
            e = makeEntry(KIND_MATCH, MIN_MATCH + LENGTH_BASE[s - LITERAL_COUNT],
                          LENGTH_EXTRA[s - LITERAL_COUNT]);
        } else {
            e = KIND_BAD;
        }
        u->symEntries[s] = e;
    }
}

// Reads a short code description (the bit-length code when bitLengths, else the distance code)
// and builds its table. False when it is corrupt.
bool readShortCode(Unsqueezer* u, bool bitLengths) {
    const int alphabet = bitLengths ? BITLEN_COUNT : DIST_COUNT;
    std::uint32_t* const entries = u->shortEntries;
    for (std::uint32_t s = 0; s < SHORT_SYMBOLS; ++s) {
        if (bitLengths)
            entries[s] = s < BITLEN_COUNT ? makeEntry(KIND_PLAIN, s, 0) : KIND_BAD;
        else
            entries[s] = s < static_cast<std::uint32_t>(u->dist.classes)
                             ? makeEntry(KIND_MATCH, u->dist.base[s], u->dist.extra[s])
                             : KIND_BAD;
    }
    std::uint32_t* table = bitLengths ? u->bitLenTable : u->distTable;

    const std::uint32_t n = getBits(u, SHORT_COUNT_BITS);
    if (n == 0) {
        fillSingle(table, SHORT_ROOT_BITS, entries[getBits(u, SHORT_COUNT_BITS)]);
        return true;
    }
    std::uint8_t* const lengths = u->lengths;
    std::memset(lengths, 0, SHORT_SYMBOLS);
    for (std::uint32_t i = 0; i < n; ++i) {
        // 0..6 in three bits; 7..16 as (length - 4) one bits and a zero.
        ensureBits(u, MAX_CODE_BITS);
        std::uint32_t len = peekBits(u, SHORT_LENGTH_BITS);
        if (len < SHORT_LENGTH_ESCAPE) {
            dropBits(u, SHORT_LENGTH_BITS);
        } else {
            const std::uint32_t ones =
                static_cast<std::uint32_t>(__builtin_clzll(~(u->bits << SHORT_LENGTH_BITS)));
            STREAM_CHECK(ones <= MAX_CODE_BITS - SHORT_LENGTH_ESCAPE, return false);
            len = SHORT_LENGTH_ESCAPE + ones;
            dropBits(u, len - SHORT_LENGTH_BITS);
        }
        lengths[i] = static_cast<std::uint8_t>(len);
        if (bitLengths && i == ZERO_RUN_FIELD_AT - 1) i += getBits(u, ZERO_RUN_FIELD_BITS);
    }
    std::uint32_t count[MAX_CODE_BITS + 1] = {};
    return buildTable(u, lengths, alphabet, count, 0, entries, SHORT_ROOT_BITS, table,
                      SHORT_TABLE_SIZE);
}

#if !defined(TUK_DECODE_SMALL)
// Literal runs. Where nearly all of a block's code space goes to literals of one code length
// (data that barely compresses: about 8 bits each), the fast loop reads the next four codes at
// once on the guess that the first three have that length, and checks the guess afterwards,
// instead of waiting for each lookup before the next. The share of the code space is what a
// code's lengths promise: a code of n bits takes 2^-n of it.
constexpr std::uint32_t RUN_SHARE_MIN = 58000;  // of 65536: about 0.885
// A length over 8 cannot take that much: its 256 literals would take 256 / 512 at most.
constexpr std::uint32_t RUN_LENGTH_MAX = 8;
static_assert(LITERAL_COUNT << (MAX_CODE_BITS - (RUN_LENGTH_MAX + 1)) < RUN_SHARE_MIN);
static_assert(3 * RUN_LENGTH_MAX + 2 * SYM_ROOT_BITS <= 56, "a round of four literals");

// The literal code length that takes at least RUN_SHARE_MIN of the code space, from the count
// of the literals' code lengths; 0 when none does.
std::uint32_t literalRunOf(const std::uint32_t* count) {
    for (std::uint32_t len = 1; len <= RUN_LENGTH_MAX; ++len)
        if (count[len] << (MAX_CODE_BITS - len) >= RUN_SHARE_MIN) return len;
    return 0;
}
#endif

// Reads the symbol code lengths with the bit-length code and builds the symbol table. False
// when they are corrupt.
bool readSymbolCode(Unsqueezer* u) {
    const std::uint32_t n = getBits(u, SYM_COUNT_BITS);
#if !defined(TUK_DECODE_SMALL)
    u->literalRun = 0;
#endif
    if (n == 0) {
        fillSingle(u->symTable, SYM_ROOT_BITS, u->symEntries[getBits(u, SYM_COUNT_BITS)]);
        return true;
    }
    std::uint8_t* const lengths = u->lengths;
    std::memset(lengths, 0, SYM_SYMBOLS);
    std::uint32_t i = 0;
    while (i < n) {
        const std::uint32_t e = decodeSlow(u, u->bitLenTable, SHORT_ROOT_BITS);
        STREAM_CHECK((e & KIND_MASK) == KIND_PLAIN, return false);
        const std::uint32_t c = entryValue(e);
        if (c > LENGTH_SYMBOL_BIAS) {
            lengths[i++] = static_cast<std::uint8_t>(c - LENGTH_SYMBOL_BIAS);
            continue;
        }
        std::uint32_t zeros;
        if (c == 0) {
            zeros = 1;
        } else if (c == 1) {
            zeros = getBits(u, ZERO_RUN_1_BITS) + ZERO_RUN_1_BASE;
        } else {
            zeros = ZERO_RUN_2_BASE;
            std::uint32_t k;
            do {
                k = getBits(u, ZERO_RUN_2_BITS);
                zeros += k;
                STREAM_CHECK(i + zeros <= static_cast<std::uint32_t>(SYMBOL_COUNT), return false);
            } while (k == ZERO_RUN_2_MORE);
        }
        STREAM_CHECK(i + zeros <= static_cast<std::uint32_t>(SYMBOL_COUNT), return false);
        i += zeros;  // the lengths are already 0
    }
    // Only the first n lengths can be other than 0; the literals' come first.
    std::uint32_t count[MAX_CODE_BITS + 1] = {};
    int counted = 0;
#if !defined(TUK_DECODE_SMALL)
    counted = n < LITERAL_COUNT ? static_cast<int>(n) : LITERAL_COUNT;
    countLengths(lengths, 0, counted, count);
    u->literalRun = literalRunOf(count);
#endif
    return buildTable(u, lengths, static_cast<int>(n), count, counted, u->symEntries, SYM_ROOT_BITS,
                      u->symTable, SYM_TABLE_SIZE);
}

// Reads a block header: item count, bit-length code, symbol code, distance code. False when it
// is corrupt.
__attribute__((noinline)) bool readBlockHeader(Unsqueezer* u) {
    u->itemsLeft = static_cast<std::int32_t>(getBits(u, ITEM_COUNT_BITS));
    STREAM_CHECK(u->itemsLeft > 0, return false);
    return readShortCode(u, true) && readSymbolCode(u) && readShortCode(u, false);
}

// Copies the current match byte by byte until it is done or the output reaches `end`; returns
// the new output position. The source lies pendingDist bytes back, in the history or the chunk.
std::uint8_t* copyPending(Unsqueezer* u, std::uint8_t* out, const std::uint8_t* end) {
    const std::uint8_t* src = out - u->pendingDist;
    std::uint32_t left = u->pending;
    while (left > 0 && out < end) {
        *out++ = *src++;
        --left;
    }
    u->pending = left;
    return out;
}

#if !defined(TUK_DECODE_SMALL)
// Items a round of the fast loop may decode (a run of literals), so that it need not count them
// against the block's end one by one.
constexpr std::int32_t FAST_ITEMS = 4;

// What the fast loop works on: the bit reader and the output, kept in registers while it runs.
struct FastState {
    std::uint64_t bits;
    std::uint32_t have;
    std::uint32_t inPos;
    std::int32_t left;  // items of the block still to decode
    std::uint8_t* out;
};

// The fast loop (left out of the stub, built with TUK_DECODE_SMALL): while the output is below
// fastEnd (so the chunk has room for a round of literals), the input buffer holds
// FAST_INPUT_BYTES (inPos < inFast, so each of two refills is one load) and the block has
// FAST_ITEMS left, items are decoded with the fewest tests. Entry: all three hold, and have < 64.
// A match that would run past the chunk's end is left as pending (u->pending, u->pendingDist)
// and ends the loop; every other match is copied whole, its overrun within the area's slack.
// A refill leaves at least 56 bits: a whole match (at most 16 + 6 + 16 + 14 bits), or two
// literals and the next entry's root bits (16 + 16 + 12). Each entry is looked up as soon as its
// root bits are there, before the current item's bytes are written, so the lookups do not wait
// on the copies. Returns false, with the context marked corrupt, at a symbol the method does not
// define. With run (the block's literalRun, not 0), each round first reads the four codes that
// follow if the next three take `run` bits; where they are literals that do, it writes the four
// bytes at once, and otherwise it goes on item by item. Those codes and the next entry's root
// bits lie within the 56 bits of the round's refill.
__attribute__((always_inline)) inline bool decodeFast(Unsqueezer* u, FastState* st,
                                                      const std::uint8_t* fastEnd,
                                                      const std::uint8_t* end, std::uint32_t inFast,
                                                      std::uint32_t run) {
    // The tables and the input by the context, at fixed places in it: one register for all.
    const auto& symTable = u->symTable;
    const auto& distTable = u->distTable;
    const auto& in = u->input;
    std::uint64_t bits = st->bits;
    std::uint32_t have = st->have;
    std::uint32_t inPos = st->inPos;
    std::int32_t left = st->left;
    std::uint8_t* out = st->out;

    UNSQUEEZE_REFILL();
    std::uint32_t e = symTable[bits >> (64 - SYM_ROOT_BITS)];
    do {
        // Each lookup below reads bits that were there before the refill just ahead of it, so
        // the refill's merge is never on the path from one lookup to the next.
        UNSQUEEZE_REFILL();
        if (run != 0) {
            const std::uint32_t e2 = symTable[(bits << run) >> (64 - SYM_ROOT_BITS)];
            const std::uint32_t e3 = symTable[(bits << 2 * run) >> (64 - SYM_ROOT_BITS)];
            const std::uint32_t e4 = symTable[(bits << 3 * run) >> (64 - SYM_ROOT_BITS)];
            constexpr std::uint32_t HEAD = KIND_MASK | 0xFF;  // kind and bits taken
            if (((((e ^ run) | (e2 ^ run) | (e3 ^ run)) & HEAD) | (e4 & KIND_MASK)) == KIND_PLAIN) {
                out[0] = static_cast<std::uint8_t>(entryValue(e));
                out[1] = static_cast<std::uint8_t>(entryValue(e2));
                out[2] = static_cast<std::uint8_t>(entryValue(e3));
                out[3] = static_cast<std::uint8_t>(entryValue(e4));
                out += 4;
                left -= 4;
                UNSQUEEZE_DROP(3 * run + entryBits(e4));
                e = symTable[bits >> (64 - SYM_ROOT_BITS)];
                continue;
            }
        }
        if ((e & KIND_MASK) == KIND_LINK)
            e = symTable[entryValue(e) + ((bits << SYM_ROOT_BITS) >> (64 - entryExtra(e)))];
        if ((e & KIND_MASK) == KIND_PLAIN) {
            // Up to four literals, a refill before the third.
            UNSQUEEZE_DROP(entryBits(e));
            --left;
            *out++ = static_cast<std::uint8_t>(entryValue(e));
            e = symTable[bits >> (64 - SYM_ROOT_BITS)];
            if ((e & KIND_MASK) == KIND_PLAIN) {
                UNSQUEEZE_DROP(entryBits(e));
                --left;
                *out++ = static_cast<std::uint8_t>(entryValue(e));
                e = symTable[bits >> (64 - SYM_ROOT_BITS)];
                if ((e & KIND_MASK) == KIND_PLAIN) {
                    UNSQUEEZE_REFILL();
                    UNSQUEEZE_DROP(entryBits(e));
                    --left;
                    *out++ = static_cast<std::uint8_t>(entryValue(e));
                    e = symTable[bits >> (64 - SYM_ROOT_BITS)];
                    if ((e & KIND_MASK) == KIND_PLAIN) {
                        UNSQUEEZE_DROP(entryBits(e));
                        --left;
                        *out++ = static_cast<std::uint8_t>(entryValue(e));
                        e = symTable[bits >> (64 - SYM_ROOT_BITS)];
                    }
                }
            }
            continue;
        }
        STREAM_CHECK((e & KIND_MASK) == KIND_MATCH, break);
        const std::uint32_t len = entryValue(e) + entryExtraValue(bits, e);
        UNSQUEEZE_DROP(entryBits(e));
        std::uint32_t d = distTable[bits >> (64 - SHORT_ROOT_BITS)];
        UNSQUEEZE_REFILL();
        if ((d & KIND_MASK) == KIND_LINK)
            d = distTable[entryValue(d) + ((bits << SHORT_ROOT_BITS) >> (64 - entryExtra(d)))];
        STREAM_CHECK((d & KIND_MASK) == KIND_MATCH, break);
        const std::uint32_t dist = distanceOf(entryValue(d) + entryExtraValue(bits, d));
        UNSQUEEZE_DROP(entryBits(d));
        e = symTable[bits >> (64 - SYM_ROOT_BITS)];
        --left;
        if (len > static_cast<std::uint32_t>(end - out)) {
            // The match runs past the chunk's end: the caller copies what fits as pending.
            u->pending = len;
            u->pendingDist = dist;
            break;
        }
        copyMatch(out, dist, len);
        out += len;
    } while (left >= FAST_ITEMS && out < fastEnd && inPos < inFast);

    st->bits = bits;
    st->have = have;
    st->inPos = inPos;
    st->left = left;
    st->out = out;
    return u->status == CODEC_OK;
}

// The fast loop as built for any processor of the architecture, and with the bit-manipulation
// instructions (BMI2: shifts by a register count without the flags, bit-field extraction), which
// decodeFastest chooses where the processor has them.
// Each also built for blocks of literal runs. Each starts on a cache line, so that where the
// loop's branches fall does not move with unrelated code (that alone changed the loop's speed
// by 4%).
__attribute__((aligned(64))) bool decodeFastPlain(Unsqueezer* u, FastState* st,
                                                  const std::uint8_t* fastEnd,
                                                  const std::uint8_t* end, std::uint32_t inFast) {
    return decodeFast(u, st, fastEnd, end, inFast, 0);
}
__attribute__((aligned(64))) bool decodeRunsPlain(Unsqueezer* u, FastState* st,
                                                  const std::uint8_t* fastEnd,
                                                  const std::uint8_t* end, std::uint32_t inFast) {
    return decodeFast(u, st, fastEnd, end, inFast, u->literalRun);
}
#if defined(__x86_64__)
__attribute__((target("bmi,bmi2"), aligned(64))) bool decodeFastBmi2(Unsqueezer* u, FastState* st,
                                                                     const std::uint8_t* fastEnd,
                                                                     const std::uint8_t* end,
                                                                     std::uint32_t inFast) {
    return decodeFast(u, st, fastEnd, end, inFast, 0);
}
__attribute__((target("bmi,bmi2"), aligned(64))) bool decodeRunsBmi2(Unsqueezer* u, FastState* st,
                                                                     const std::uint8_t* fastEnd,
                                                                     const std::uint8_t* end,
                                                                     std::uint32_t inFast) {
    return decodeFast(u, st, fastEnd, end, inFast, u->literalRun);
}
inline bool decodeFastest(Unsqueezer* u, FastState* st, const std::uint8_t* fastEnd,
                          const std::uint8_t* end, std::uint32_t inFast) {
    if (__builtin_cpu_supports("bmi2"))
        return u->literalRun != 0 ? decodeRunsBmi2(u, st, fastEnd, end, inFast)
                                  : decodeFastBmi2(u, st, fastEnd, end, inFast);
    return u->literalRun != 0 ? decodeRunsPlain(u, st, fastEnd, end, inFast)
                              : decodeFastPlain(u, st, fastEnd, end, inFast);
}
#else
inline bool decodeFastest(Unsqueezer* u, FastState* st, const std::uint8_t* fastEnd,
                          const std::uint8_t* end, std::uint32_t inFast) {
    return u->literalRun != 0 ? decodeRunsPlain(u, st, fastEnd, end, inFast)
                              : decodeFastPlain(u, st, fastEnd, end, inFast);
}
#endif
#endif

// What every stream's start sets, whether it is decoded or only its block headers are read: the
// status for the method, no block or match under way, the method's tables and the window's place.
void startDecoding(Unsqueezer* u, int method) {
    u->status = (method >= 1 && method <= 4) ? CODEC_OK : CODEC_CORRUPT;
    u->itemsLeft = 0;
    u->lastCount = 0;
    u->pending = 0;
    u->dist = distTablesOf(method);
    makeSymEntries(u, method);
    u->window = u->area + WINDOW_SIZE;
}

}  // namespace

void unsqueezeStart(Unsqueezer* u, int method, std::uint32_t packedSize,
                    const CodecReader* reader) {
    startDecoding(u, method);
    u->reader = *reader;
    u->bits = 0;
    u->have = 0;
    u->packedLeft = packedSize;
    u->inPos = 0;
    u->inEnd = 0;
    u->pendingDist = 0;
    std::memset(u->area, 0, WINDOW_SIZE - PREHISTORY_SPACES);
    std::memset(u->window - PREHISTORY_SPACES, ' ', PREHISTORY_SPACES);
}

CodecStatus unsqueezeFinish(Unsqueezer* u) {
    while (u->packedLeft > 0) {
        const std::uint32_t want =
            u->packedLeft < UNSQUEEZE_INPUT_SIZE ? u->packedLeft : UNSQUEEZE_INPUT_SIZE;
        const std::int32_t got = u->reader.read(u->reader.user, u->input, want);
        if (got <= 0) {
            if (got < 0 && u->status == CODEC_OK) u->status = CODEC_READ_ERROR;
            break;
        }
        u->packedLeft -= static_cast<std::uint32_t>(got);
    }
    u->packedLeft = 0;
    u->inPos = 0;
    u->inEnd = 0;
    u->bits = 0;
    u->have = 64;
    return u->status;
}

// The loop keeps the bit reader in locals and hands them to the fast loop while it can run;
// otherwise it decodes one item at a time, refilling through refillSlow (which tops the input
// buffer up) and copying through copyPending, up to the chunk's end.
CodecStatus unsqueezeChunk(Unsqueezer* u, std::uint32_t count) {
    if (u->status != CODEC_OK || count == 0) return u->status;
#if !defined(TUK_DECODE_SMALL)
    // The chunk goes right behind the last one, whose last WINDOW_SIZE bytes are its history;
    // where the area has no room left for a whole chunk, they move to the area's start first.
    if (u->lastCount != 0) {
        u->window += u->lastCount;
        if (u->window + WINDOW_SIZE > u->area + WINDOW_SIZE + UNSQUEEZE_SPAN) {
            std::memmove(u->area, u->window - WINDOW_SIZE, WINDOW_SIZE);
            u->window = u->area + WINDOW_SIZE;
        }
    }
#else
    // The stub's small build moves the last WINDOW_SIZE bytes to the area's start every time.
    if (u->lastCount != 0) std::memmove(u->area, u->area + u->lastCount, WINDOW_SIZE);
#endif
    u->lastCount = count;
    std::uint8_t* out = u->window;
    std::uint8_t* const end = out + count;
    if (u->pending > 0) {
        out = copyPending(u, out, end);
        if (out == end) return CODEC_OK;
    }

    const std::uint32_t* const symTable = u->symTable;
    const std::uint32_t* const distTable = u->distTable;
    std::uint64_t bits;
    std::uint32_t have;
    std::uint32_t inPos;
    std::int32_t left;  // itemsLeft, kept here while the loop runs
#if !defined(TUK_DECODE_SMALL)
    std::uint32_t inFast;
#define LOAD_FAST() inFast = u->inEnd >= FAST_INPUT_BYTES ? u->inEnd - (FAST_INPUT_BYTES - 1) : 0
#else
#define LOAD_FAST() (void)0
#endif

#define LOAD_READER()        \
    do {                     \
        bits = u->bits;      \
        have = u->have;      \
        inPos = u->inPos;    \
        LOAD_FAST();         \
        left = u->itemsLeft; \
    } while (0)
#define SAVE_READER()        \
    do {                     \
        u->inPos = inPos;    \
        u->bits = bits;      \
        u->have = have;      \
        u->itemsLeft = left; \
    } while (0)

#if !defined(TUK_DECODE_SMALL)
    // Below fastEnd the chunk has room for a round of literals.
    std::uint8_t* const fastEnd = count >= FAST_ITEMS ? end - (FAST_ITEMS - 1) : out;
#endif
    LOAD_READER();
    for (;;) {
        if (left == 0) {
            SAVE_READER();
            const bool good = readBlockHeader(u);
            LOAD_READER();
            if (!good) break;
        }
#if !defined(TUK_DECODE_SMALL)
        // A slow refill may leave all 64 bits valid, and items of a one-symbol code take none;
        // the fast loop's refill shifts by the count, so it waits until one is used.
        if (left >= FAST_ITEMS && out < fastEnd && inPos < inFast && have < 64) {
            FastState st{bits, have, inPos, left, out};
            const bool good = decodeFastest(u, &st, fastEnd, end, inFast);
            bits = st.bits;
            have = st.have;
            inPos = st.inPos;
            left = st.left;
            out = st.out;
            if (!good) break;
            if (u->pending > 0) out = copyPending(u, out, end);  // up to the chunk's end
            if (out == end) break;
        }
        if (left == 0) continue;
#endif

        // At most 16 + 6 + 16 + 14 bits make one item; the refill leaves at least 56.
        if (have <= 56) {
            SAVE_READER();
            refillSlow(u);
            LOAD_READER();
            if (u->status != CODEC_OK) break;
        }

        std::uint32_t e = symTable[bits >> (64 - SYM_ROOT_BITS)];
        if ((e & KIND_MASK) == KIND_LINK)
            e = symTable[entryValue(e) + ((bits << SYM_ROOT_BITS) >> (64 - entryExtra(e)))];
        --left;
        if ((e & KIND_MASK) == KIND_PLAIN) {
            UNSQUEEZE_DROP(entryBits(e));
            *out++ = static_cast<std::uint8_t>(entryValue(e));
            if (out == end) break;
            continue;
        }
        STREAM_CHECK((e & KIND_MASK) == KIND_MATCH, break);
        u->pending = entryValue(e) + entryExtraValue(bits, e);
        UNSQUEEZE_DROP(entryBits(e));

        std::uint32_t d = distTable[bits >> (64 - SHORT_ROOT_BITS)];
        if ((d & KIND_MASK) == KIND_LINK)
            d = distTable[entryValue(d) + ((bits << SHORT_ROOT_BITS) >> (64 - entryExtra(d)))];
        STREAM_CHECK((d & KIND_MASK) == KIND_MATCH, break);
        u->pendingDist = distanceOf(entryValue(d) + entryExtraValue(bits, d));
        UNSQUEEZE_DROP(entryBits(d));
        out = copyPending(u, out, end);
        if (out == end) break;
    }
    SAVE_READER();
#undef LOAD_FAST
#undef LOAD_READER
#undef SAVE_READER
    return u->status;
}

CodecStatus unsqueezeStream(Unsqueezer* u, int method, std::uint32_t packedSize, std::uint32_t size,
                            const CodecReader* reader, const CodecWriter* writer,
                            const CodecProgress* progress) {
    unsqueezeStart(u, method, packedSize, reader);
    CodecStatus status = CODEC_OK;
    std::uint32_t left = size;
    while (left != 0) {
        const std::uint32_t n = left < WINDOW_SIZE ? left : WINDOW_SIZE;
        status = unsqueezeChunk(u, n);
        if (status != CODEC_OK) break;
        left -= n;
        if (!writer->write(writer->user, u->window, n)) {
            status = CODEC_WRITE_ERROR;
            break;
        }
        if (progress != nullptr && progress->report != nullptr &&
            !progress->report(progress->user, left, size)) {
            status = CODEC_STOPPED;
            break;
        }
    }
    const CodecStatus finished = unsqueezeFinish(u);
    return status != CODEC_OK ? status : finished;
}

namespace {

// The bytes of a stream in memory, as the reader hands them out for one block header.
struct HeaderInput {
    const std::uint8_t* at;
    std::uint32_t left;
};

std::int32_t readHeaderInput(void* user, std::uint8_t* buf, std::uint32_t n) {
    HeaderInput* in = static_cast<HeaderInput*>(user);
    if (n > in->left) n = in->left;
    std::memcpy(buf, in->at, n);
    in->at += n;
    in->left -= n;
    return static_cast<std::int32_t>(n);
}

}  // namespace

std::uint64_t unsqueezeHeaderAt(Unsqueezer* u, const std::uint8_t* data, std::uint32_t bytes,
                                std::uint64_t at) {
    const auto byte = static_cast<std::uint32_t>(at >> 3);
    if (byte >= bytes) return UNSQUEEZE_NO_HEADER;
    // The header is read from the bytes and the zero padding behind them, so that the bits it
    // takes can be counted exactly however close to the end it lies.
    HeaderInput in{data + byte, bytes - byte + UNSQUEEZE_HEADER_PAD};
    u->reader = CodecReader{readHeaderInput, &in};
    u->status = CODEC_OK;
    u->bits = 0;
    u->have = 0;
    u->packedLeft = in.left;
    u->inPos = 0;
    u->inEnd = 0;
    u->pending = 0;
    getBits(u, static_cast<std::uint32_t>(at & 7));
    if (!readBlockHeader(u)) return UNSQUEEZE_NO_HEADER;
    // Only a header that ran past the padding leaves the reader empty.
    if (u->packedLeft == 0 && u->inPos == u->inEnd) return UNSQUEEZE_NO_HEADER;
    const std::uint32_t taken = bytes - byte + UNSQUEEZE_HEADER_PAD - u->packedLeft;
    return 8 * (static_cast<std::uint64_t>(byte) + taken - (u->inEnd - u->inPos)) - u->have;
}

#if !defined(TUK_DECODE_SMALL)
void unsqueezeStartHeaders(Unsqueezer* u, int method) {
    startDecoding(u, method);
}
#endif
