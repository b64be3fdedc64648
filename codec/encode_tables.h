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
// "No position": the matchPos of a search whose chain holds nothing within reach.
constexpr int NO_POS = RING_SIZE;
constexpr int HASH_SIZE = 1 << 15;  // 15-bit hash of three bytes
constexpr int HASH_MASK = HASH_SIZE - 1;
// Input is read in chunks of this size at most, MAX_MATCH bytes ahead of fillMark.
constexpr int FILL_CHUNK = 256;
// The ring holds the look-ahead plus one chunk less one byte beyond the positions a search may
// reach, so the fill never overwrites a candidate.
constexpr int DROP_LEAD = MAX_MATCH + FILL_CHUNK - 1;  // 573
// The farthest distance the finder can produce: a candidate farther back is out of reach.
constexpr int MAX_DISTANCE = RING_SIZE - DROP_LEAD - 1;  // 31875
static_assert(MAX_DISTANCE == 31875);
// Positions are numbered by a serial that runs on over every stream of a context. A link holds
// the low 16 bits of an older serial and is kept in the slot of its owner's serial modulo
// LINK_SLOTS; it is read only for an owner within reach, whose slot no later position has taken.
// A link's value is its target's slot, so a walk reads the next link with no step between.
constexpr unsigned SERIAL_BITS = 1u << 16;  // the range of a link's value
constexpr unsigned SERIAL_MASK = SERIAL_BITS - 1;
constexpr int LINK_SLOTS = SERIAL_BITS;
constexpr unsigned SLOT_MASK = LINK_SLOTS - 1;
static_assert(LINK_SLOTS > MAX_DISTANCE);
// A link whose older position is out of reach names the serial FAR_MARK below its own: from
// every position that can still reach the link's owner, that is farther than MAX_DISTANCE and
// nearer than SERIAL_BITS, so the low 16 bits tell it from a candidate.
constexpr unsigned FAR_MARK = SERIAL_BITS / 2;
static_assert(FAR_MARK > MAX_DISTANCE && FAR_MARK + MAX_DISTANCE < SERIAL_BITS);
// A walk takes this many candidates at once, each next one from the link of the one as many
// places before it: every position links to the position LINK_WAYS places older in its chain,
// and each chain's head also keeps the LINK_WAYS - 1 positions after it.
constexpr int LINK_WAYS = 3;
// The shadow holds the ring's bytes by serial modulo SERIAL_BITS (plus a tail of MAX_MATCH bytes
// repeating its start), so that a candidate's bytes lie at its link's value without a wrap of the
// ring. It follows the ring up to this far past the fill position: a search at most three
// positions past the input's end reads MAX_MATCH bytes on from a candidate before it.
constexpr std::uint32_t SHADOW_AHEAD = MAX_MATCH + 8;
// A new stream (or segment) starts its serials this far past the last one used, so that every
// head left by an earlier stream is out of reach; above SERIAL_REBASE_AT the serials (heads and
// current position) are moved down by SERIAL_REBASE_STEP, a multiple of SERIAL_BITS, which
// leaves the links' low 16 bits as they are.
constexpr std::uint32_t SERIAL_GAP = SERIAL_BITS;
constexpr std::uint32_t SERIAL_REBASE_AT = 0x80000000u;
constexpr std::uint32_t SERIAL_REBASE_STEP = 0x40000000u;
static_assert(SERIAL_REBASE_STEP % SERIAL_BITS == 0 && SERIAL_REBASE_STEP > SERIAL_GAP);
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
