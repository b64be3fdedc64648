// Encoder-private limits shared by the match finder and the block writer. Nothing outside codec/
// and tests/ includes this.
#pragma once
#include <cstdint>

#include "codec/stream_tables.h"

// Ring positions 0..RING_SIZE-1 live at window[0..RING_SIZE-1]; the next MAX_MATCH bytes
// mirror positions 0..MAX_MATCH-1 so that a comparison never wraps. Ring and mirror leave one
// spare byte of the window.
constexpr int RING_SIZE = WINDOW_SIZE - 1 - MAX_MATCH;  // 32449
constexpr int MIRROR_END = RING_SIZE + MAX_MATCH;       // 32767: one past the mirror
static_assert(MIRROR_END < WINDOW_SIZE);
// Chain links: RING_SIZE means "no position"; HEAD_MARK + hash marks the newest of a chain.
constexpr int NO_POS = RING_SIZE;
constexpr int HEAD_MARK = RING_SIZE + 1;
constexpr int LINK_COUNT = RING_SIZE + 1;  // one spare entry for the value NO_POS
constexpr int HASH_SIZE = 1 << 15;         // 15-bit hash of three bytes
constexpr int HASH_MASK = HASH_SIZE - 1;
static_assert(HEAD_MARK + HASH_MASK <= 0xFFFF);
// Input is read in chunks of this size at most, MAX_MATCH bytes ahead of fillMark.
constexpr int FILL_CHUNK = 256;
// A position leaves the chains DROP_LEAD positions ahead of the current one: the look-ahead
// plus one chunk less one byte, so the fill never overwrites a position still in a chain.
constexpr int DROP_LEAD = MAX_MATCH + FILL_CHUNK - 1;  // 573
// The farthest distance the finder can produce.
constexpr int MAX_DISTANCE = RING_SIZE - DROP_LEAD - 1;  // 31875
static_assert(MAX_DISTANCE == 31875);
// The first input byte lies at ring position MAX_MATCH; a full first read fills the ring.
constexpr int INPUT_START = MAX_MATCH;
constexpr int FIRST_READ = RING_SIZE - INPUT_START;  // 32131
// Prehistory in the ring: zero bytes up to here, spaces from here to INPUT_START.
constexpr int PREHISTORY_ZEROS = INPUT_START - PREHISTORY_SPACES;  // 254
// Tables of the block writer: frequencies with room for the tree nodes (2n - 1 entries).
constexpr int SYM_FREQ_SIZE = 2 * SYMBOL_COUNT - 1;  // 1021
constexpr int DIST_FREQ_SIZE = 2 * DIST_COUNT - 1;   // 61
constexpr int BL_FREQ_SIZE = 2 * BITLEN_COUNT - 1;   // 37
// The block buffers are retried downwards in these steps while above this floor.
constexpr int BLOCK_RETRY_STEP = 256;
constexpr int BLOCK_RETRY_FLOOR = 2048;
// Progress is shown every this many coded bytes.
constexpr int PROGRESS_STEP = 8192;
