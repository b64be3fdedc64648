// The block writer: buffers items with their counts, writes blocks with their three codes, and
// marks the stream failed as soon as the output would outgrow the input read so far. Works on
// the block-writer part of a Squeezer (squeeze_state.h).
#pragma once
#include <cstdint>

#include "codec/squeeze.h"

struct Squeezer;

// Allocates the item buffers of a new context: BLOCK_MAX items, or fewer in steps when memory
// is short (never more than blockLimit). False when not even the floor could be had.
bool blocksAllocate(Squeezer* s, int blockLimit);
void blocksRelease(Squeezer* s);
// Starts a stream of method 1..4 on s->writer: empty block, empty bit writer, no bytes yet.
void blocksBegin(Squeezer* s, int method);
void recordLiteral(Squeezer* s, int c);
void recordMatch(Squeezer* s, int length, int distanceValue);
void flushBlock(Squeezer* s);
// Writes the last block and the end mark unless the stream failed, hands every byte still
// gathered to the writer, and fills in what the stream came to; returns its status.
CodecStatus finishStream(Squeezer* s, SqueezeTotals* totals);
// Appends the low n bits of x and writes out the whole bytes; only the unfinished byte stays.
void putBits(Squeezer* s, int n, std::uint32_t x);
// Test seam: sends a short code description of lengths[0..n) through the bit writer
// (zeroRunPosition 3 for the bit-length code, -1 for none) and writes out its whole bytes.
void writeShortLengthsForTest(Squeezer* s, const std::uint8_t* lengths, int n, int zeroRunPosition);
