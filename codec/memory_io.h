// Reader and writer hooks over memory: a reader of a caller's bytes and a writer into a buffer
// that grows as needed. For in-memory coding (tests, fuzzers, benchmarks, library callers).
#pragma once
#include <cstdint>

#include "codec/codec_io.h"

// Bytes read from data[pos..size); pos says how far the reader got.
struct MemoryInput {
    const std::uint8_t* data;
    std::uint32_t size;
    std::uint32_t pos;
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
