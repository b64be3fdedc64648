// Work state of the entry operations: the one 32 KB copy buffer and the two working byte counters.
#pragma once
#include <cstdint>

#include "codec/stream_tables.h"

// Copy buffer of stored data and comment text (one use at a time).
extern std::uint8_t window[WINDOW_SIZE];
// Adding: bytes read / written so far. Extracting: bytes still to produce.
extern std::uint32_t plainBytes;
extern std::uint32_t packedBytes;
