// The squeezer: one context holds everything one stream needs while it is squeezed (input ring,
// hash chains, block buffers, codes, bit writer), so several can run at once in one process.
// A context is created once (about 540 KB) and reused for any number of streams.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codec/codec_io.h"

struct Squeezer;

// How one stream is squeezed.
struct SqueezeOptions {
    int method;     // 1..4
    int speed;      // the character after switch q: '0'..'9' ('5' the default), 0xEC unbounded
    bool textRule;  // text input (< 100 control bytes among the first 500) gets matches of 4 up
};

// What one stream came to.
struct SqueezeTotals {
    std::uint32_t plainBytes;   // input bytes read
    std::uint32_t packedBytes;  // stream bytes written (the whole stream unless `stored`)
    bool stored;                // the stream would not be shorter than its input: store it
    std::uint32_t lengthCuts;   // units of excess cut off code trees deeper than 16 levels
};

// Where a context's memory comes from (a few blocks, the largest about 460 KB): release gives
// back what allocate returned, and allocate answers nullptr when memory is short. A caller that
// makes many contexts can hand out memory that is cheaper to fill than the C library's.
struct SqueezerMemory {
    void* (*allocate)(std::size_t bytes);
    void (*release)(void* block);
};

// A new context, or nullptr when memory is short. Its block buffers hold BLOCK_MAX items, or
// fewer (in steps of 256, down to 2048) when memory is short; blockLimit caps them (BLOCK_MAX
// for no cap; lower values act as if memory were short). Its memory comes from `memory`
// (nullptr: the C library's), which squeezerFree gives back to.
Squeezer* squeezerCreate(int blockLimit, const SqueezerMemory* memory = nullptr);
void squeezerFree(Squeezer* s);
// Items one block of this context holds (BLOCK_MAX unless memory was short).
int squeezerBlockCapacity(const Squeezer* s);

// Squeezes `size` (up to 4 GiB - 1) bytes from `reader` into one stream on `writer`. The input
// is read ahead in chunks (the first one 32131 bytes) that may reach past `size`: a reader that
// must not give more than size bytes ends there itself. A reader that ends early leaves the
// ring's cleared or older bytes in place of the missing ones; totals->plainBytes counts the
// bytes read, `size` the bytes coded. `progress` (may be
// null) hears the bytes still to squeeze once the first input is read and every 8 KB of coded
// input; asking to stop ends the stream early (it stays a valid stream of the bytes coded) with
// CODEC_STOPPED. As soon as the output would not be shorter than the input read so far, the
// stream is abandoned: totals->stored is set and the caller stores the input instead. A writer
// that fails abandons it too, with CODEC_WRITE_ERROR; a reader error gives CODEC_READ_ERROR.
CodecStatus squeezeStream(Squeezer* s, const SqueezeOptions* options, std::uint32_t size,
                          const CodecReader* reader, const CodecWriter* writer,
                          const CodecProgress* progress, SqueezeTotals* totals);
