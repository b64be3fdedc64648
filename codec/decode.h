// The unsqueezer: one context holds everything one compressed stream needs while it is decoded
// (history window, bit reader, input buffer, lookup tables), so several can run at once. It
// allocates nothing; a context may live in static or automatic storage.
#pragma once
#include <cstdint>

#include "codec/codec_io.h"
#include "codec/stream_tables.h"

// Lookup tables: the first ROOT bits of the stream index the root table; codes longer than
// that continue in a subtable of 2^(longest code - ROOT) entries hung off their root entry.
// Under one root entry the code tree is complete and at least one level deep, so it holds two
// codes or more: the symbol code (511 symbols) needs at most 255 subtables of at most 16
// entries, the short codes (31 symbols, 10-bit root) at most 15 of at most 64.
constexpr int SYM_ROOT_BITS = 12;
constexpr int SHORT_ROOT_BITS = 10;
constexpr int SYM_TABLE_SIZE = (1 << SYM_ROOT_BITS) + 255 * (1 << (MAX_CODE_BITS - SYM_ROOT_BITS));
constexpr int SHORT_TABLE_SIZE =
    (1 << SHORT_ROOT_BITS) + 15 * (1 << (MAX_CODE_BITS - SHORT_ROOT_BITS));
// Stream bytes taken from the reader at a time.
constexpr int UNSQUEEZE_INPUT_SIZE = 4096;
// Bytes past a chunk's end that the fast loop's wide copies may overwrite (a 16-byte move that
// starts inside the chunk), rounded up to whole cache lines.
constexpr int UNSQUEEZE_SLACK = 64;
// Room for the chunks decoded one after the other behind the history before the last
// WINDOW_SIZE bytes are moved back to the area's start: one move per four chunks.
constexpr int UNSQUEEZE_SPAN = 4 * WINDOW_SIZE;

struct Unsqueezer {
    // The output: unsqueezeChunk leaves its bytes at window[0..count), where they stay until the
    // next call. The window points into area[], right behind the WINDOW_SIZE bytes of history
    // that matches copy from; each call may move it, so callers read it after the call (and only
    // read it). However it moved, window[-WINDOW_SIZE..WINDOW_SIZE + UNSQUEEZE_SLACK) lies in
    // area[].
    std::uint8_t* window;

    // Everything below is the decoder's own.
    CodecReader reader;
    CodecStatus status;         // sticky: once not CODEC_OK, every call returns it
    std::uint32_t literalRun;   // the code length of most literals of the block (see decode.cpp)
    std::uint64_t bits;         // the next stream bit is bit 63
    std::uint32_t have;         // valid bits at the top of `bits` (64: only zero bits follow)
    std::uint32_t packedLeft;   // stream bytes not yet asked of the reader
    std::uint32_t inPos;        // next byte of input[] to take
    std::uint32_t inEnd;        // bytes in input[]
    std::int32_t itemsLeft;     // items of the current block still to decode
    std::uint32_t lastCount;    // bytes of the previous chunk, moved into the history next call
    std::uint32_t pending;      // bytes of the current match still to copy
    std::uint32_t pendingDist;  // its distance
    DistTables dist;            // distance classes of the stream's method
    std::uint32_t symTable[SYM_TABLE_SIZE];
    std::uint32_t bitLenTable[SHORT_TABLE_SIZE];
    std::uint32_t distTable[SHORT_TABLE_SIZE];
    std::uint8_t lengths[512];         // code lengths being read
    std::uint16_t sortedSymbols[512];  // symbols by code length, then number
    std::uint32_t symEntries[512];     // what each symbol value means, before its code length
    std::uint32_t shortEntries[32];
    std::uint8_t input[UNSQUEEZE_INPUT_SIZE];
    // Earlier chunks, the history (the last WINDOW_SIZE bytes decoded before the chunk), the
    // chunk being decoded, then the slack. Matches copy forward from the history or the chunk,
    // never wrapping.
    std::uint8_t area[WINDOW_SIZE + UNSQUEEZE_SPAN + UNSQUEEZE_SLACK];
};

// Starts a stream of method 1..4 whose packedSize compressed bytes come from `reader`, which
// stands at the first of them. The context never asks the reader for more than packedSize
// bytes, and supplies zero bits once they (or the reader's input) are used up. Another method
// number makes the stream corrupt. Resets every field; nothing needs to be set up before.
void unsqueezeStart(Unsqueezer* u, int method, std::uint32_t packedSize, const CodecReader* reader);
// Decodes the next count (0..32768) bytes into u->window[0..count). Every call but the last
// of a stream asks for 32768. Returns CODEC_OK, CODEC_CORRUPT for a stream that breaks the
// format (the window then holds no defined output), or CODEC_READ_ERROR.
CodecStatus unsqueezeChunk(Unsqueezer* u, std::uint32_t count);
// Ends the stream: takes the stream bytes the reader has not yet given (however far the
// decoder had looked ahead, it never took more than packedSize), so the reader stands right
// after the stream. Returns the context's status (a read error here counts too).
CodecStatus unsqueezeFinish(Unsqueezer* u);
// Decodes a whole stream of `size` original bytes: each chunk goes to `writer`, then progress
// hears how many bytes are left (and may stop the stream: CODEC_STOPPED). The reader always
// ends right after the stream. Returns the first status that is not CODEC_OK.
CodecStatus unsqueezeStream(Unsqueezer* u, int method, std::uint32_t packedSize, std::uint32_t size,
                            const CodecReader* reader, const CodecWriter* writer,
                            const CodecProgress* progress);

// For a stream held whole in memory (data[0..bytes), then UNSQUEEZE_HEADER_PAD zero bytes): reads
// the block header that starts at bit `at` (bit 0 is the top bit of data[0]) into u's tables and
// item count (u->itemsLeft), and returns the bit right after it. UNSQUEEZE_NO_HEADER when the bits
// there make no valid header or `at` lies past the data. u must have been started with the
// stream's method; its reader and chunk state are left undefined.
constexpr std::uint32_t UNSQUEEZE_HEADER_PAD = 4096;
constexpr std::uint64_t UNSQUEEZE_NO_HEADER = ~std::uint64_t{0};
std::uint64_t unsqueezeHeaderAt(Unsqueezer* u, const std::uint8_t* data, std::uint32_t bytes,
                                std::uint64_t at);
// Starts u for reading block headers only (unsqueezeHeaderAt), as when a stream's blocks are
// parsed without their output: the method's tables and the window's place, but not the history,
// which such a parse never reads. Not in the stub's small build.
void unsqueezeStartHeaders(Unsqueezer* u, int method);
