// The decoder: turns one compressed stream read from inArchive back into the original bytes,
// chunk by chunk, into window[0..count). Allocates nothing.
#pragma once
#include <cstdint>

// Starts a stream of method 1..4. inArchive stands at the first stream byte and packedBytes
// holds the compressed size; the reader never takes more than packedBytes bytes and supplies
// zero bits after them.
void unsqueezeStart(int method);
// Decodes the next count (0..32768) bytes into window[0..count). Every call but the last of a
// stream asks for 32768. A malformed stream ends the program: "Corrupt archive-file", 30.
void unsqueeze(std::uint32_t count);
// Ends the stream: moves inArchive past the stream bytes not yet taken (packedBytes of them)
// and sets packedBytes to 0, so the archive stands right after the entry's compressed bytes
// however far the reader had looked ahead. Call it after the last chunk.
void unsqueezeFinish();

#ifdef TUK_FUZZ
#include <csetjmp>
// Fuzz builds only: when set, a corrupt stream jumps here instead of ending the program.
extern std::jmp_buf* decodeCorruptJump;
#endif
