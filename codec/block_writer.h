// The block writer: buffers items with their counts, writes blocks with their three codes, and
// marks the stream failed as soon as the output would outgrow the input read so far. Works on
// the block-writer part of a Squeezer (squeeze_state.h).
#pragma once
#include <cstdint>

#include "codec/squeeze.h"
#include "codec/squeeze_state.h"

// Allocates the item buffers of a new context: BLOCK_MAX items, or fewer in steps when memory
// is short (never more than blockLimit). False when not even the floor could be had.
bool blocksAllocate(Squeezer* s, int blockLimit);
void blocksRelease(Squeezer* s);
// Starts a stream of method 1..4 on s->writer: empty block, empty bit writer, no bytes yet.
void blocksBegin(Squeezer* s, int method);
void flushBlock(Squeezer* s);

// Adds an item to the block, counting its symbol (and a match's distance class); a full block
// is written out. Inline: the match finder's loop hands over an item per step.
inline void recordLiteral(Squeezer* s, int c) {
    s->itemBuffer[s->itemCount++] = static_cast<std::uint16_t>(c);
    ++s->symFreq[c];
    if (s->itemCount == s->blockCapacity) flushBlock(s);
}

inline void recordMatch(Squeezer* s, int length, int distanceValue) {
    const int c = length + LENGTH_SYMBOL_OFFSET;
    s->itemBuffer[s->itemCount++] = static_cast<std::uint16_t>(c);
    s->distBuffer[s->matchCount++] = static_cast<std::uint16_t>(distanceValue);
    int k;
    if (s->method == 1 || s->method == 2)
        k = c < PAIRED_LENGTH_SYMBOL ? c : PAIRED_LENGTH_SYMBOL + (length - PAIRED_LENGTH_BASE) / 2;
    else
        k = LITERAL_COUNT + s->lengthClassMap[length - MIN_MATCH];
    ++s->symFreq[k];
    ++s->distFreq[s->distClassMap[distanceValue]];
    if (s->itemCount == s->blockCapacity) flushBlock(s);
}
// Writes the last block and the end mark unless the stream failed, hands every byte still
// gathered to the writer, and fills in what the stream came to; returns its status.
CodecStatus finishStream(Squeezer* s, SqueezeTotals* totals);
// Appends the low n bits of x and writes out the whole bytes; only the unfinished byte stays.
void putBits(Squeezer* s, int n, std::uint32_t x);
// Test seam: sends a short code description of lengths[0..n) through the bit writer
// (zeroRunPosition 3 for the bit-length code, -1 for none) and writes out its whole bytes.
void writeShortLengthsForTest(Squeezer* s, const std::uint8_t* lengths, int n, int zeroRunPosition);
