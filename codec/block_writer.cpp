// The block writer: buffers the finder's items with their counts, writes each block with its
// three codes, and owns the bit writer that abandons the stream (squeezeFailed) as soon as the
// output would outgrow the input read so far. Owns the item buffers and the class maps.
#include "codec/block_writer.h"

#include <cstdlib>
#include <cstring>

#include "archive/streams.h"
#include "codec/encode_tables.h"
#include "codec/huffman.h"
#include "codec/stream_tables.h"
#include "codec/workspace.h"
#include "console/fatal.h"

int blockCapacity = BLOCK_MAX;
int blockAllocLimitForTest = BLOCK_MAX;

namespace {

constexpr int ZERO_RUN_POSITION = 3;  // bit-length code: the z field follows symbol 2
constexpr int NO_ZERO_RUN = -1;
constexpr int LONG_RUN_FIELD = 127;  // 7-bit field of a long zero run; 127 asks for another

std::uint16_t* itemBuffer;     // literal 0..255, or match length + 253
std::uint16_t* distBuffer;     // distance value of each match, in item order
std::uint8_t* distClassMap;    // distance value 0..32767 -> class
std::uint8_t* lengthClassMap;  // length - 3, 0..383 -> class (methods 3 and 4)
int mapTableKind;              // distance tables distClassMap was built from: 0 none, 1 or 2
int streamMethod;
int itemCount;
int matchCount;

std::uint16_t symFreq[SYM_FREQ_SIZE];
std::uint16_t distFreq[DIST_FREQ_SIZE];
std::uint16_t blFreq[BL_FREQ_SIZE];
std::uint8_t symLengths[SYMBOL_COUNT];
std::uint16_t symCodes[SYMBOL_COUNT];
std::uint8_t shortLengths[DIST_COUNT];
std::uint16_t shortCodes[DIST_COUNT];

// Bit writer: the low bitCount bits of bitAcc are pending, oldest first from the top. Whole
// bytes leave through emitByte, which applies the "still pays" rule to each byte.
std::uint64_t bitAcc;
int bitCount;

[[noreturn]] void outOfMemory() {
    fatalError("Out of memory", nullptr, EXIT_MEMORY);
}

// Writes one finished byte while the output is shorter than the input read so far; otherwise
// abandons the stream.
inline void emitByte(unsigned b) {
    if (packedBytes < plainBytes) {
        dosPutc(outArchive, static_cast<int>(b & 0xFF));
        ++packedBytes;
    } else {
        squeezeFailed = true;
    }
}

// Emits every whole pending byte. Four at a time go straight into the archive's buffer while
// they all still pay and fit; the rest one by one.
inline void drainBytes() {
    DosFile* const f = outArchive;
    while (bitCount >= 32 && packedBytes < plainBytes && plainBytes - packedBytes >= 4 &&
           !f->text && f->writing && f->cap - f->pos >= 4 && f->pos < f->cap) {
        bitCount -= 32;
        const auto word = static_cast<std::uint32_t>(bitAcc >> bitCount);
        unsigned char* const out = f->buf + f->pos;
        out[0] = static_cast<unsigned char>(word >> 24);
        out[1] = static_cast<unsigned char>(word >> 16);
        out[2] = static_cast<unsigned char>(word >> 8);
        out[3] = static_cast<unsigned char>(word);
        f->pos += 4;
        packedBytes += 4;
    }
    while (bitCount >= 8) {
        bitCount -= 8;
        emitByte(static_cast<unsigned>(bitAcc >> bitCount));
    }
}

// Appends n (0..16) bits of x (below 2^n); whole bytes go out once 32 bits are pending, so
// callers drain before plainBytes can change (at the end of every block and stream).
inline void pushBits(int n, std::uint32_t x) {
    bitAcc = (bitAcc << n) | x;
    bitCount += n;
    if (bitCount >= 32) drainBytes();
}

inline void putCode(const std::uint8_t* lengths, const std::uint16_t* codes, int s) {
    pushBits(lengths[s], codes[s]);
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

void allocateBlockBuffers() {
    for (int cap = BLOCK_MAX;; cap -= BLOCK_RETRY_STEP) {
        std::uint16_t* items = nullptr;
        std::uint16_t* dists = nullptr;
        if (cap <= blockAllocLimitForTest) {
            items = static_cast<std::uint16_t*>(std::malloc(sizeof(std::uint16_t) * cap));
            dists = static_cast<std::uint16_t*>(std::malloc(sizeof(std::uint16_t) * cap));
        }
        if (items != nullptr && dists != nullptr) {
            itemBuffer = items;
            distBuffer = dists;
            blockCapacity = cap;
            return;
        }
        std::free(items);
        std::free(dists);
        if (cap - BLOCK_RETRY_STEP <= BLOCK_RETRY_FLOOR) outOfMemory();
    }
}

// Walks the symbol lengths 0..n-1 as the bit-length code sends them: a non-zero length k as
// symbol k + 2, runs of zero lengths as symbols 0, 1 (4-bit field) and 2 (7-bit fields).
// Sink gets (symbol) or (symbol, field bits, field value) calls.
template <typename Sink>
void walkSymLengths(int n, Sink&& sink) {
    int i = 0;
    while (i < n) {
        const int k = symLengths[i];
        if (k != 0) {
            sink.symbol(k + 2);
            ++i;
            continue;
        }
        int z = 0;
        while (i < n && symLengths[i] == 0) {
            ++z;
            ++i;
        }
        if (z <= 2) {
            for (; z > 0; --z) sink.symbol(0);
        } else if (z <= 18) {
            sink.symbol(1);
            sink.field(4, static_cast<std::uint32_t>(z - 3));
        } else if (z == 19) {
            sink.symbol(0);
            sink.symbol(1);
            sink.field(4, 15);
        } else {
            sink.symbol(2);
            int y = z - 20;
            while (y >= LONG_RUN_FIELD) {
                sink.field(7, LONG_RUN_FIELD);
                y -= LONG_RUN_FIELD;
            }
            sink.field(7, static_cast<std::uint32_t>(y));
        }
    }
}

int symLengthCount() {
    int n = SYMBOL_COUNT;
    while (n > 0 && symLengths[n - 1] == 0) --n;
    return n;
}

struct CountSink {
    void symbol(int s) { ++blFreq[s]; }
    void field(int, std::uint32_t) {}
};

struct WriteSink {
    void symbol(int s) { putCode(shortLengths, shortCodes, s); }
    void field(int bits, std::uint32_t v) { pushBits(bits, v); }
};

void countBitLengths() {
    std::memset(blFreq, 0, sizeof(std::uint16_t) * BITLEN_COUNT);
    walkSymLengths(symLengthCount(), CountSink{});
}

void writeSymLengths() {
    const int n = symLengthCount();
    pushBits(9, static_cast<std::uint32_t>(n));
    walkSymLengths(n, WriteSink{});
}

// Sends shortLengths[0..n) with trailing zeros dropped; with a zero-run position, a 2-bit
// count of the zero lengths that follow it (at most 3) replaces their own fields.
void writeShortLengths(int n, int zeroRunPosition) {
    while (n > 0 && shortLengths[n - 1] == 0) --n;
    pushBits(5, static_cast<std::uint32_t>(n));
    int i = 0;
    while (i < n) {
        const int k = shortLengths[i++];
        if (k <= 6)
            pushBits(3, static_cast<std::uint32_t>(k));
        else
            pushBits(k - 3, (1u << (k - 3)) - 2);
        if (i == zeroRunPosition) {
            while (i < zeroRunPosition + 3 && shortLengths[i] == 0) ++i;
            pushBits(2, static_cast<std::uint32_t>(i - zeroRunPosition));
        }
    }
}

// Writes the items of the block. Stops as soon as the stream is abandoned.
void writeItems() {
    const int paired = (streamMethod == 1 || streamMethod == 2);
    int di = 0;
    for (int i = 0; i < itemCount; ++i) {
        const int c = itemBuffer[i];
        if (c < 256) {
            putCode(symLengths, symCodes, c);
            continue;
        }
        if (paired) {
            if (c < PAIRED_LENGTH_SYMBOL) {
                putCode(symLengths, symCodes, c);
            } else {
                putCode(symLengths, symCodes,
                        PAIRED_LENGTH_SYMBOL + (c - PAIRED_LENGTH_SYMBOL) / 2);
                pushBits(1, static_cast<std::uint32_t>(c & 1));
            }
        } else {
            const int k = lengthClassMap[c - 256];
            putCode(symLengths, symCodes, 256 + k);
            if (LENGTH_EXTRA[k] != 0)
                pushBits(LENGTH_EXTRA[k], static_cast<std::uint32_t>(c - 256 - LENGTH_BASE[k]));
        }
        const int v = distBuffer[di++];
        const int d = distClassMap[v];
        putCode(shortLengths, shortCodes, d);
        if (distExtra[d] != 0) pushBits(distExtra[d], static_cast<std::uint32_t>(v - distBase[d]));
        if (squeezeFailed) return;
    }
}

}  // namespace

void blocksBegin(int method) {
    if (lengthClassMap == nullptr) {
        distClassMap = static_cast<std::uint8_t*>(std::calloc(DIST_CLASS_END, 1));
        lengthClassMap = static_cast<std::uint8_t*>(std::calloc(LENGTH_CLASS_END, 1));
        if (distClassMap == nullptr || lengthClassMap == nullptr) outOfMemory();
        buildClassMap(lengthClassMap, LENGTH_CLASS_END, LENGTH_BASE, LENGTH_EXTRA,
                      LENGTH_CLASS_END);
        mapTableKind = 0;
    }
    if (itemBuffer == nullptr) allocateBlockBuffers();
    selectTables(method);
    streamMethod = method;
    if (mapTableKind != tableKindOf(method)) {
        buildClassMap(distClassMap, DIST_CLASS_END, distBase, distExtra, DIST_CLASS_END);
        mapTableKind = tableKindOf(method);
    }
    std::memset(symFreq, 0, sizeof symFreq);
    std::memset(distFreq, 0, sizeof distFreq);
    itemCount = 0;
    matchCount = 0;
    bitAcc = 0;
    bitCount = 0;
}

void recordLiteral(int c) {
    itemBuffer[itemCount++] = static_cast<std::uint16_t>(c);
    ++symFreq[c];
    if (itemCount == blockCapacity) flushBlock();
}

void recordMatch(int length, int distanceValue) {
    const int c = length + 253;
    itemBuffer[itemCount++] = static_cast<std::uint16_t>(c);
    distBuffer[matchCount++] = static_cast<std::uint16_t>(distanceValue);
    int s;
    if (streamMethod == 1 || streamMethod == 2)
        s = c < PAIRED_LENGTH_SYMBOL ? c : PAIRED_LENGTH_SYMBOL + (length - 195) / 2;
    else
        s = 256 + lengthClassMap[length - MIN_MATCH];
    ++symFreq[s];
    ++distFreq[distClassMap[distanceValue]];
    if (itemCount == blockCapacity) flushBlock();
}

void flushBlock() {
    const int r = buildCode(SYMBOL_COUNT, symFreq, symLengths, symCodes);
    pushBits(14, symFreq[r]);
    if (r >= SYMBOL_COUNT) {
        countBitLengths();
        const int t = buildCode(BITLEN_COUNT, blFreq, shortLengths, shortCodes);
        if (t >= BITLEN_COUNT) {
            writeShortLengths(BITLEN_COUNT, ZERO_RUN_POSITION);
        } else {
            pushBits(5, 0);
            pushBits(5, static_cast<std::uint32_t>(t));
        }
        writeSymLengths();
    } else {
        pushBits(5, 0);
        pushBits(5, 0);
        pushBits(9, 0);
        pushBits(9, static_cast<std::uint32_t>(r));
    }
    const int d = buildCode(DIST_COUNT, distFreq, shortLengths, shortCodes);
    if (d >= DIST_COUNT) {
        writeShortLengths(DIST_COUNT, NO_ZERO_RUN);
    } else {
        pushBits(5, 0);
        pushBits(5, static_cast<std::uint32_t>(d));
    }
    drainBytes();
    if (!squeezeFailed) writeItems();
    drainBytes();
    std::memset(symFreq, 0, sizeof symFreq);
    std::memset(distFreq, 0, sizeof distFreq);
    itemCount = 0;
    matchCount = 0;
}

void finishStream() {
    if (squeezeFailed) return;
    if (itemCount != 0) flushBlock();
    putBits(7, 0);
}

void putBits(int n, std::uint32_t x) {
    x &= (1u << n) - 1;
    bitAcc = (bitAcc << n) | x;
    bitCount += n;
    drainBytes();
    // Only the unfinished byte stays pending; its bits are kept in the low end.
    bitAcc &= (1u << bitCount) - 1;
}

void blocksReleaseForTest() {
    std::free(itemBuffer);
    std::free(distBuffer);
    itemBuffer = nullptr;
    distBuffer = nullptr;
    blockCapacity = BLOCK_MAX;
}

void writeShortLengthsForTest(const std::uint8_t* lengths, int n, int zeroRunPosition) {
    std::memset(shortLengths, 0, sizeof shortLengths);
    std::memcpy(shortLengths, lengths, static_cast<std::size_t>(n));
    writeShortLengths(n, zeroRunPosition);
    drainBytes();
}
