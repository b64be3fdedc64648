// Decoding one stream held in memory in parts: the items of a part (literals and matches) are
// parsed from a block boundary without its output, each part on its own thread, and replayed in
// order into one output buffer. The threads and the order belong to the caller.
#pragma once
#include <cstdint>

#include "codec/codec_io.h"

struct Unsqueezer;

// The bytes of a stream of `bytes` bytes that a parse may look at: data[0..end - origin) holds
// stream bytes origin..end. Where end is the stream's end, SPLIT_STREAM_PAD zero bytes follow in
// memory; otherwise a parse takes no block that could reach past end (it needs at most
// SPLIT_BLOCK_REACH bytes from the block's first one, looks and reads ahead included) without
// asking for more first, nor looks before origin: more(user, s, from), when given, makes s hold
// the stream's bytes from byte `from` on (data, origin and end), with SPLIT_BLOCK_REACH of them
// at least unless they end at the stream's end; false when it cannot.
constexpr std::uint32_t SPLIT_STREAM_PAD = 4096 + 64;
constexpr std::uint32_t SPLIT_BLOCK_REACH = 120u << 10;
struct SplitStream {
    const std::uint8_t* data;
    std::uint32_t origin;
    std::uint32_t end;
    std::uint32_t bytes;
    int method;
    bool (*more)(void* user, SplitStream* s, std::uint32_t from);
    void* user;
};

// The items of a part in stream order, in segments of the caller's memory: commands, each a
// run of literals (taken in order from the segment's literals) followed by at most one match.
// In a segment's `bytes` bytes at `memory` (4-byte aligned, a multiple of 4) the literals grow
// from the start and the commands (4 bytes each) down from the end, so that any mix fills it.
// A segment of fewer than SPLIT_SEGMENT_MIN bytes has no room for a single block.
constexpr std::uint32_t SPLIT_SEGMENT_MIN =
    (16 + 16383 + 4 * (16383 + 16383 / 255 + 2) + 3) / 4 * 4;
struct SplitItems {
    std::uint8_t* memory;
    std::uint32_t bytes;
    std::uint32_t literalCount, commandCount;
    SplitItems* next;  // the segment after this one, or nullptr
};
// Where a parse finds more segments: take(user) gives an empty one (next = nullptr, capacities
// set), or nullptr when there is no more memory.
struct SplitStore {
    SplitItems* (*take)(void* user);
    void* user;
};

enum SplitEnd : std::uint8_t {
    SPLIT_BOUNDARY,    // at the first block boundary at or after the stop bit
    SPLIT_STREAM_END,  // at the first item boundary at or past the stream's last bit
    SPLIT_BAD,         // at an item or block header the format does not allow
    SPLIT_FULL,        // no room for a block's items or bytes for it, or the items made more than
                       // maxProduced
};

// Parses the blocks from bit `start` (which must be a block boundary for the items to mean
// anything) into the segments from `first` on (emptied first; more come from `store` when they
// are full), until the parse ends as SplitEnd says; *end is the bit where it stopped. The items
// before the end are exactly the ones the chunked decoder takes from the same bits. u must have
// been started with the stream's method (unsqueezeStartHeaders or unsqueezeStart); it holds each
// block's tables.
SplitEnd splitParse(Unsqueezer* u, SplitStream* s, std::uint64_t start, std::uint64_t stop,
                    std::uint64_t maxProduced, SplitItems* first, const SplitStore* store,
                    std::uint64_t* end);

// The first bit in [from, to) where a block header of BLOCK_MAX items begins that parses as
// valid, or SPLIT_NO_START. `to` must leave SPLIT_BLOCK_REACH bytes before s->end unless that is
// the stream's end. A guess: the caller proves it by meeting it with a parse from a
// known boundary. u as for splitParse.
constexpr std::uint64_t SPLIT_NO_START = ~std::uint64_t{0};
std::uint64_t splitFindStart(Unsqueezer* u, SplitStream* s, std::uint64_t from, std::uint64_t to);

// The output is made in an area of the caller's: the WINDOW_SIZE bytes before the output
// position hold the history (splitOutputStart sets the one a stream starts with), and
// SPLIT_OUTPUT_SLACK bytes after the room given take the overrun of wide copies.
constexpr std::uint32_t SPLIT_OUTPUT_SLACK = 64;
void splitOutputStart(std::uint8_t* out);
// The most bytes one command makes: a full run of literals and the longest match.
constexpr std::uint32_t SPLIT_COMMAND_MAX = 255 + 386;
// Where the replay of a part stands: its segment (nullptr once all are replayed), the next
// command there, and the literal that command starts at.
struct SplitCursor {
    const SplitItems* segment;
    std::uint32_t command;
    std::uint32_t literal;
};
// Replays the items from the cursor on at out: whole commands while they fit in `room` bytes,
// or, when the stream ends within the room (`left`, the bytes it still makes, is at most room),
// exactly `left` bytes (a match that runs past the end is cut, as the chunked decoder cuts it).
// Returns the bytes made; the cursor stands after the commands replayed. room >= SPLIT_COMMAND_MAX
// makes progress on every call.
std::uint32_t splitReplay(SplitCursor* cursor, std::uint8_t* out, std::uint32_t room,
                          std::uint64_t left);

// The whole scheme on the calling thread, for tests, fuzzers and benchmarks: the stream of
// `bytes` bytes at data (followed by SPLIT_STREAM_PAD zero bytes) cut into `parts` parts at
// bytes k * bytes / parts, each part past the first looked at only through its own bytes (from
// its start to SPLIT_BLOCK_REACH past the next one's), copied into `window` as the parse moves
// on, and parsed from its first likely block start; then the parts checked in order (one that
// does not start where the part before ended is parsed again from there) and replayed to
// `writer` in chunks of WINDOW_SIZE, through u's window. True when all `size` bytes were written;
// false when the stream is to be decoded whole instead (the bytes written so far are then not
// to be used). Segments come from `store`; the window holds at least SPLIT_WINDOW_MIN bytes.
constexpr std::uint32_t SPLIT_WINDOW_MIN = SPLIT_BLOCK_REACH + SPLIT_STREAM_PAD + 1;
bool splitDecodeMemory(Unsqueezer* u, const std::uint8_t* data, std::uint32_t bytes, int method,
                       int parts, std::uint32_t size, const SplitStore* store, std::uint8_t* window,
                       std::uint32_t windowBytes, const CodecWriter* writer);
