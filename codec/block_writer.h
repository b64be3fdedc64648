// The block writer: buffers items with their counts, writes blocks with their three codes, and
// raises squeezeFailed as soon as the output would outgrow the input read so far.
#pragma once
#include <cstdint>

#include "dos/file.h"

extern int blockCapacity;  // 16383, lower when memory is short

void blocksBegin(int method);
void recordLiteral(int c);
void recordMatch(int length, int distanceValue);
void flushBlock();
void finishStream();
void putBits(int n, std::uint32_t x);
