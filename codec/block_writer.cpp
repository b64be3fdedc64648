// The block writer: buffers the finder's items with their counts, writes each block with its
// three codes, and owns the bit writer that abandons the stream (s->failed) as soon as the
// output would outgrow the input read so far. Works on the block-writer part of the Squeezer.
#include "codec/block_writer.h"

#include <cstdlib>
#include <cstring>

#include "codec/encode_tables.h"
#include "codec/huffman.h"
#include "codec/squeeze_state.h"
#include "codec/stream_tables.h"

namespace {

constexpr int NO_ZERO_RUN = -1;

// Hands the gathered bytes to the writer. A writer that fails ends the stream: it is marked
// failed (no more output) with CODEC_WRITE_ERROR.
void flushOutput(Squeezer* s) {
    if (s->outUsed == 0) return;
    if (s->status != CODEC_WRITE_ERROR && !s->writer.write(s->writer.user, s->out, s->outUsed)) {
        s->status = CODEC_WRITE_ERROR;
        s->failed = true;
    }
    s->outUsed = 0;
}

// Writes one finished byte while the output is shorter than the input read so far; otherwise
// abandons the stream.
inline void emitByte(Squeezer* s, unsigned b) {
    if (s->packedBytes < s->plainBytes && !s->failed) {
        if (s->outUsed == SQUEEZE_OUTPUT_SIZE) flushOutput(s);
        s->out[s->outUsed++] = static_cast<std::uint8_t>(b);
        ++s->packedBytes;
    } else {
        s->failed = true;
    }
}

// Emits every whole pending byte. Four at a time while they all still pay and fit in out[];
// the rest one by one.
inline void drainBytes(Squeezer* s) {
    while (s->bitCount >= 32 && s->packedBytes < s->plainBytes &&
           s->plainBytes - s->packedBytes >= 4 && s->outUsed + 4 <= SQUEEZE_OUTPUT_SIZE &&
           !s->failed) {
        s->bitCount -= 32;
        const auto word = static_cast<std::uint32_t>(s->bitAcc >> s->bitCount);
        std::uint8_t* const out = s->out + s->outUsed;
        out[0] = static_cast<std::uint8_t>(word >> 24);
        out[1] = static_cast<std::uint8_t>(word >> 16);
        out[2] = static_cast<std::uint8_t>(word >> 8);
        out[3] = static_cast<std::uint8_t>(word);
        s->outUsed += 4;
        s->packedBytes += 4;
    }
    while (s->bitCount >= 8) {
        s->bitCount -= 8;
        emitByte(s, static_cast<unsigned>(s->bitAcc >> s->bitCount));
    }
}

// Appends n (0..16) bits of x (below 2^n); whole bytes go out once 32 bits are pending, so
// callers drain before plainBytes can change (at the end of every block and stream).
inline void pushBits(Squeezer* s, int n, std::uint32_t x) {
    s->bitAcc = (s->bitAcc << n) | x;
    s->bitCount += n;
    if (s->bitCount >= 32) drainBytes(s);
}

inline void putCode(Squeezer* s, const std::uint8_t* lengths, const std::uint16_t* codes, int k) {
    pushBits(s, lengths[k], codes[k]);
}

// Gives class k the 2^extra[k] values from base[k] on until the base reaches the end marker,
// never past the map's last entry.
void buildClassMap(std::uint8_t* map, int mapSize, const std::uint16_t* base,
                   const std::uint8_t* extra, int end) {
    for (int k = 0; base[k] < end; ++k) {
        int last = base[k] + (1 << extra[k]);
        if (last > mapSize) last = mapSize;  // the top class of methods 2 and 4 ends at 32769
        for (int v = base[k]; v < last; ++v) map[v] = static_cast<std::uint8_t>(k);
    }
}

int tableKindOf(int method) {
    return (method == 1 || method == 3) ? 1 : 2;
}

// Walks the symbol lengths 0..n-1 as the bit-length code sends them: a non-zero length k as
// symbol k + 2, runs of zero lengths as symbols 0, 1 (4-bit field) and 2 (7-bit fields).
// Sink gets (symbol) or (symbol, field bits, field value) calls.
template <typename Sink>
void walkSymLengths(const std::uint8_t* symLengths, int n, Sink&& sink) {
    int i = 0;
    while (i < n) {
        const int k = symLengths[i];
        if (k != 0) {
            sink.symbol(k + LENGTH_SYMBOL_BIAS);
            ++i;
            continue;
        }
        int z = 0;
        while (i < n && symLengths[i] == 0) {
            ++z;
            ++i;
        }
        if (z < ZERO_RUN_1_BASE) {
            for (; z > 0; --z) sink.symbol(0);
        } else if (z < ZERO_RUN_1_BASE + (1 << ZERO_RUN_1_BITS)) {
            sink.symbol(1);
            sink.field(ZERO_RUN_1_BITS, static_cast<std::uint32_t>(z - ZERO_RUN_1_BASE));
        } else if (z < ZERO_RUN_2_BASE) {  // 19: one single zero, then a run of 18
            sink.symbol(0);
            sink.symbol(1);
            sink.field(ZERO_RUN_1_BITS, (1u << ZERO_RUN_1_BITS) - 1);
        } else {
            sink.symbol(2);
            int y = z - ZERO_RUN_2_BASE;
            while (y >= ZERO_RUN_2_MORE) {
                sink.field(ZERO_RUN_2_BITS, ZERO_RUN_2_MORE);
                y -= ZERO_RUN_2_MORE;
            }
            sink.field(ZERO_RUN_2_BITS, static_cast<std::uint32_t>(y));
        }
    }
}

int symLengthCount(const Squeezer* s) {
    int n = SYMBOL_COUNT;
    while (n > 0 && s->symLengths[n - 1] == 0) --n;
    return n;
}

struct CountSink {
    std::uint16_t* blFreq;
    void symbol(int k) { ++blFreq[k]; }
    void field(int, std::uint32_t) {}
};

struct WriteSink {
    Squeezer* s;
    void symbol(int k) { putCode(s, s->shortLengths, s->shortCodes, k); }
    void field(int bits, std::uint32_t v) { pushBits(s, bits, v); }
};

void countBitLengths(Squeezer* s) {
    std::memset(s->blFreq, 0, sizeof(std::uint16_t) * BITLEN_COUNT);
    walkSymLengths(s->symLengths, symLengthCount(s), CountSink{s->blFreq});
}

void writeSymLengths(Squeezer* s) {
    const int n = symLengthCount(s);
    pushBits(s, SYM_COUNT_BITS, static_cast<std::uint32_t>(n));
    walkSymLengths(s->symLengths, n, WriteSink{s});
}

// Sends shortLengths[0..n) with trailing zeros dropped; with a zero-run position, a 2-bit
// count of the zero lengths that follow it (at most 3) replaces their own fields.
void writeShortLengths(Squeezer* s, int n, int zeroRunPosition) {
    const std::uint8_t* const shortLengths = s->shortLengths;
    while (n > 0 && shortLengths[n - 1] == 0) --n;
    pushBits(s, SHORT_COUNT_BITS, static_cast<std::uint32_t>(n));
    int i = 0;
    while (i < n) {
        const int k = shortLengths[i++];
        if (k < SHORT_LENGTH_ESCAPE)
            pushBits(s, SHORT_LENGTH_BITS, static_cast<std::uint32_t>(k));
        else  // (k - 4) one bits and a zero
            pushBits(s, k - 3, (1u << (k - 3)) - 2);
        if (i == zeroRunPosition) {
            constexpr int most = (1 << ZERO_RUN_FIELD_BITS) - 1;
            while (i < zeroRunPosition + most && shortLengths[i] == 0) ++i;
            pushBits(s, ZERO_RUN_FIELD_BITS, static_cast<std::uint32_t>(i - zeroRunPosition));
        }
    }
}

// The most bits one item takes: a length code with its extra bits, and a distance code with its
// extra bits (methods 3 and 4; methods 1 and 2 take fewer).
constexpr int ITEM_BITS_MAX = MAX_CODE_BITS + 6 + MAX_CODE_BITS + 14;
constexpr std::uint32_t ITEM_BYTES_MAX = (ITEM_BITS_MAX + 7) / 8;
// Item values: literals 0..255, then match lengths MIN_MATCH..MAX_MATCH.
constexpr int ITEM_VALUE_COUNT = LITERAL_COUNT + MAX_MATCH - MIN_MATCH + 1;
// Blocks shorter than this are written item by item: building the fast loop's tables would cost
// more than it saves.
constexpr int FAST_BLOCK_MIN = 1024;
// A code with its extra bits, as one field: the bits above, their count in the low COUNT_BITS.
constexpr int COUNT_BITS = 8;

// The code of each item value with the extra bits of a length, and of each distance class with
// the base its extra bits count from. Built for the block's codes.
struct BlockCodes {
    std::uint64_t item[ITEM_VALUE_COUNT];
    std::uint64_t dist[DIST_COUNT];  // code << extra, and the count of code and extra bits
    std::uint16_t distBase[DIST_COUNT];
};

void buildBlockCodes(const Squeezer* s, BlockCodes* b) {
    const auto field = [](std::uint32_t bits, int count) {
        return static_cast<std::uint64_t>(bits) << COUNT_BITS | static_cast<std::uint64_t>(count);
    };
    for (int c = 0; c < LITERAL_COUNT; ++c) b->item[c] = field(s->symCodes[c], s->symLengths[c]);
    const bool paired = (s->method == 1 || s->method == 2);
    for (int c = LITERAL_COUNT; c < ITEM_VALUE_COUNT; ++c) {
        int sym = c;
        int extra = 0;
        std::uint32_t value = 0;
        if (paired) {
            if (c >= PAIRED_LENGTH_SYMBOL) {
                sym = PAIRED_LENGTH_SYMBOL + (c - PAIRED_LENGTH_SYMBOL) / 2;
                extra = 1;
                value = static_cast<std::uint32_t>(c & 1);
            }
        } else {
            const int k = s->lengthClassMap[c - LITERAL_COUNT];
            sym = LITERAL_COUNT + k;
            extra = LENGTH_EXTRA[k];
            value = static_cast<std::uint32_t>(c - LITERAL_COUNT - LENGTH_BASE[k]);
        }
        b->item[c] = field(static_cast<std::uint32_t>(s->symCodes[sym]) << extra | value,
                           s->symLengths[sym] + extra);
    }
    for (int d = 0; d < s->dist.classes; ++d) {
        const int extra = s->dist.extra[d];
        b->dist[d] = field(static_cast<std::uint32_t>(s->shortCodes[d]) << extra,
                           s->shortLengths[d] + extra);
        b->distBase[d] = s->dist.base[d];
    }
}

// Writes the items of the block when all of them fit in what the stream may still take: with
// the bits in locals, four whole bytes at a time and no test per byte. Gives the same bytes, and
// the writer the same full buffers, as the item-by-item loop.
void writeItemsFast(Squeezer* s) {
    BlockCodes codes;
    buildBlockCodes(s, &codes);
    const std::uint16_t* const items = s->itemBuffer;
    const std::uint16_t* const dists = s->distBuffer;
    const std::uint8_t* const distClassMap = s->distClassMap;
    const int itemCount = s->itemCount;
    std::uint64_t acc = s->bitAcc;
    int count = s->bitCount;
    std::uint8_t* const start = s->out + s->outUsed;
    std::uint8_t* out = start;
    std::uint8_t* const full = s->out + SQUEEZE_OUTPUT_SIZE;
    std::uint32_t written = 0;
    // Appends n bits (at most 32, with fewer than 32 pending) and writes out four whole bytes.
    // Without a branch: the four bytes are stored every time, and kept only once they are whole
    // (until then the next store overwrites them).
    const auto put = [&](std::uint64_t field) {
        const int n = static_cast<int>(field & ((1u << COUNT_BITS) - 1));
        acc = acc << n | field >> COUNT_BITS;
        count += n;
        const int whole = count >= 32 ? 32 : 0;
        count -= whole;
        const auto word = static_cast<std::uint32_t>(acc >> count);
        out[0] = static_cast<std::uint8_t>(word >> 24);
        out[1] = static_cast<std::uint8_t>(word >> 16);
        out[2] = static_cast<std::uint8_t>(word >> 8);
        out[3] = static_cast<std::uint8_t>(word);
        out += whole / 8;
    };
    std::uint8_t* from = start;
    int di = 0;
    for (int i = 0; i < itemCount; ++i) {
        const int c = items[i];
        put(codes.item[c]);
        if (c >= LITERAL_COUNT) {
            const int v = dists[di++];
            const int d = distClassMap[v];
            put(codes.dist[d] + (static_cast<std::uint64_t>(v - codes.distBase[d]) << COUNT_BITS));
        }
        if (out >= full) {
            // A full buffer goes to the writer; the bytes past it move to the front.
            written += static_cast<std::uint32_t>(out - from);
            const std::size_t spill = static_cast<std::size_t>(out - full);
            s->outUsed = SQUEEZE_OUTPUT_SIZE;
            flushOutput(s);
            std::memmove(s->out, full, spill);
            out = s->out + spill;
            from = out;
            if (s->failed) break;
        }
    }
    written += static_cast<std::uint32_t>(out - from);
    s->outUsed = static_cast<std::uint32_t>(out - s->out);
    s->packedBytes += written;
    s->bitAcc = acc;
    s->bitCount = count;
}

// Writes the items of the block. Stops as soon as the stream is abandoned.
void writeItems(Squeezer* s) {
    // Up to 7 pending bits and every item at its longest.
    const std::uint64_t most = 1 + static_cast<std::uint64_t>(s->itemCount) * ITEM_BYTES_MAX;
    if (s->itemCount >= FAST_BLOCK_MIN && s->packedBytes < s->plainBytes &&
        s->plainBytes - s->packedBytes >= most) {
        writeItemsFast(s);
        return;
    }
    const int paired = (s->method == 1 || s->method == 2);
    const std::uint16_t* const items = s->itemBuffer;
    const std::uint16_t* const dists = s->distBuffer;
    const std::uint8_t* const symLengths = s->symLengths;
    const std::uint16_t* const symCodes = s->symCodes;
    const DistTables dist = s->dist;
    const int itemCount = s->itemCount;
    int di = 0;
    for (int i = 0; i < itemCount; ++i) {
        const int c = items[i];
        if (c < LITERAL_COUNT) {
            putCode(s, symLengths, symCodes, c);
            continue;
        }
        if (paired) {
            if (c < PAIRED_LENGTH_SYMBOL) {
                putCode(s, symLengths, symCodes, c);
            } else {
                putCode(s, symLengths, symCodes,
                        PAIRED_LENGTH_SYMBOL + (c - PAIRED_LENGTH_SYMBOL) / 2);
                pushBits(s, 1, static_cast<std::uint32_t>(c & 1));
            }
        } else {
            const int k = s->lengthClassMap[c - LITERAL_COUNT];
            putCode(s, symLengths, symCodes, LITERAL_COUNT + k);
            if (LENGTH_EXTRA[k] != 0)
                pushBits(s, LENGTH_EXTRA[k],
                         static_cast<std::uint32_t>(c - LITERAL_COUNT - LENGTH_BASE[k]));
        }
        const int v = dists[di++];
        const int d = s->distClassMap[v];
        putCode(s, s->shortLengths, s->shortCodes, d);
        if (dist.extra[d] != 0)
            pushBits(s, dist.extra[d], static_cast<std::uint32_t>(v - dist.base[d]));
        if (s->failed) return;
    }
}

}  // namespace

bool blocksAllocate(Squeezer* s, int blockLimit) {
    for (int cap = BLOCK_MAX;; cap -= BLOCK_RETRY_STEP) {
        std::uint16_t* items = nullptr;
        std::uint16_t* dists = nullptr;
        if (cap <= blockLimit) {
            items = static_cast<std::uint16_t*>(s->memory.allocate(sizeof(std::uint16_t) * cap));
            dists = static_cast<std::uint16_t*>(s->memory.allocate(sizeof(std::uint16_t) * cap));
        }
        if (items != nullptr && dists != nullptr) {
            s->itemBuffer = items;
            s->distBuffer = dists;
            s->blockCapacity = cap;
            break;
        }
        if (items != nullptr) s->memory.release(items);
        if (dists != nullptr) s->memory.release(dists);
        if (cap - BLOCK_RETRY_STEP <= BLOCK_RETRY_FLOOR) return false;
    }
    buildClassMap(s->lengthClassMap, LENGTH_CLASS_END, LENGTH_BASE, LENGTH_EXTRA, LENGTH_CLASS_END);
    s->mapTableKind = 0;
    return true;
}

void blocksRelease(Squeezer* s) {
    if (s->itemBuffer != nullptr) s->memory.release(s->itemBuffer);
    if (s->distBuffer != nullptr) s->memory.release(s->distBuffer);
    s->itemBuffer = nullptr;
    s->distBuffer = nullptr;
}

void blocksBegin(Squeezer* s, int method) {
    s->method = method;
    s->dist = distTablesOf(method);
    if (s->mapTableKind != tableKindOf(method)) {
        buildClassMap(s->distClassMap, DIST_CLASS_END, s->dist.base, s->dist.extra, DIST_CLASS_END);
        s->mapTableKind = tableKindOf(method);
    }
    std::memset(s->symFreq, 0, sizeof s->symFreq);
    std::memset(s->distFreq, 0, sizeof s->distFreq);
    s->itemCount = 0;
    s->matchCount = 0;
    s->bitAcc = 0;
    s->bitCount = 0;
    s->packedBytes = 0;
    s->failed = false;
    s->outUsed = 0;
    s->huffman.lengthCuts = 0;
}

void flushBlock(Squeezer* s) {
    const int r = buildCode(&s->huffman, SYMBOL_COUNT, s->symFreq, s->symLengths, s->symCodes);
    pushBits(s, ITEM_COUNT_BITS, s->symFreq[r]);
    if (r >= SYMBOL_COUNT) {
        countBitLengths(s);
        const int t =
            buildCode(&s->huffman, BITLEN_COUNT, s->blFreq, s->shortLengths, s->shortCodes);
        if (t >= BITLEN_COUNT) {
            writeShortLengths(s, BITLEN_COUNT, ZERO_RUN_FIELD_AT);
        } else {
            pushBits(s, SHORT_COUNT_BITS, 0);
            pushBits(s, SHORT_COUNT_BITS, static_cast<std::uint32_t>(t));
        }
        writeSymLengths(s);
    } else {
        pushBits(s, SHORT_COUNT_BITS, 0);
        pushBits(s, SHORT_COUNT_BITS, 0);
        pushBits(s, SYM_COUNT_BITS, 0);
        pushBits(s, SYM_COUNT_BITS, static_cast<std::uint32_t>(r));
    }
    const int d = buildCode(&s->huffman, DIST_COUNT, s->distFreq, s->shortLengths, s->shortCodes);
    if (d >= DIST_COUNT) {
        writeShortLengths(s, DIST_COUNT, NO_ZERO_RUN);
    } else {
        pushBits(s, SHORT_COUNT_BITS, 0);
        pushBits(s, SHORT_COUNT_BITS, static_cast<std::uint32_t>(d));
    }
    drainBytes(s);
    if (!s->failed) writeItems(s);
    drainBytes(s);
    std::memset(s->symFreq, 0, sizeof s->symFreq);
    std::memset(s->distFreq, 0, sizeof s->distFreq);
    s->itemCount = 0;
    s->matchCount = 0;
}

CodecStatus finishStream(Squeezer* s, SqueezeTotals* totals) {
    if (!s->failed) {
        if (s->itemCount != 0) flushBlock(s);
        putBits(s, END_MARK_BITS, 0);
    }
    flushOutput(s);
    totals->plainBytes = s->plainBytes;
    totals->packedBytes = s->packedBytes;
    totals->stored = s->failed;
    totals->lengthCuts = s->huffman.lengthCuts;
    return s->status;
}

void putBits(Squeezer* s, int n, std::uint32_t x) {
    x &= (1u << n) - 1;
    s->bitAcc = (s->bitAcc << n) | x;
    s->bitCount += n;
    drainBytes(s);
    // Only the unfinished byte stays pending; its bits are kept in the low end.
    s->bitAcc &= (1u << s->bitCount) - 1;
}

void writeShortLengthsForTest(Squeezer* s, const std::uint8_t* lengths, int n,
                              int zeroRunPosition) {
    std::memset(s->shortLengths, 0, sizeof s->shortLengths);
    std::memcpy(s->shortLengths, lengths, static_cast<std::size_t>(n));
    writeShortLengths(s, n, zeroRunPosition);
    drainBytes(s);
}
