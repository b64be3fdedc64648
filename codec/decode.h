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
