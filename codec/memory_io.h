// Coding in memory: a reader of a caller's bytes, a writer into a buffer that grows as needed,
// and whole streams squeezed or decoded from memory (library calls, tests, fuzzers, benchmarks).
#pragma once
#include <cstdint>

#include "codec/codec_io.h"

struct Squeezer;
struct SqueezeOptions;
struct SqueezeTotals;
struct Unsqueezer;

// Bytes read from data[pos..size); pos says how far the reader got. A reader hands out at most
// readLimit bytes a call (0: as many as asked for), to show the codec a trickling input.
struct MemoryInput {
    const std::uint8_t* data;
    std::uint32_t size;
    std::uint32_t pos;
    std::uint32_t readLimit = 0;
};
CodecReader memoryReader(MemoryInput* in);

// Bytes written to data[0..size), allocated with malloc (free it with memoryOutputFree). A
// write that cannot grow the buffer fails, and so does one past `limit` bytes (0: no limit).
struct MemoryOutput {
    std::uint8_t* data;
    std::uint32_t size;
    std::uint32_t capacity;
    std::uint32_t limit;
};
CodecWriter memoryWriter(MemoryOutput* out);
void memoryOutputFree(MemoryOutput* out);

// Whole streams with their input in memory, as library calls, tests, fuzzers and benchmarks
// code them. Squeezes in's bytes from in->pos to in->size into one stream on `writer` (see
// squeezeStream).
CodecStatus squeezeFromMemory(Squeezer* s, const SqueezeOptions* options, MemoryInput* in,
                              const CodecWriter* writer, SqueezeTotals* totals);
// Decodes the stream in in's bytes from in->pos to in->size into `size` bytes, chunk by chunk to
// `writer` (see unsqueezeStream).
CodecStatus unsqueezeFromMemory(Unsqueezer* u, int method, MemoryInput* in, std::uint32_t size,
                                const CodecWriter* writer);
