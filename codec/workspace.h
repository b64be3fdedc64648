// Work state shared by the entry operations and the codec: the one 32 KB window, the two
// working counters and the two flags.
#pragma once
#include <cstdint>

#include "codec/stream_tables.h"

// Copy buffer of stored data, decoder history and output, encoder input ring (one use at a time).
extern std::uint8_t window[WINDOW_SIZE];
// Adding: bytes read / written so far. Extracting: bytes still to produce / to read.
extern std::uint32_t plainBytes;
extern std::uint32_t packedBytes;
extern bool squeezeFailed;  // the entry is to be stored
extern bool inputInWindow;
extern std::uint32_t inputCrc;  // CRC-32 of the bytes squeeze has read from inFile  // squeeze
                                // finds its input at window[MAX_MATCH..] (comments)
