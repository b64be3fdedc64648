// Host descriptors read by offset and written whole, for callers that keep their own positions
// (the library interface): open for reading, size, read at an offset, write all, close.
// Nothing here keeps state, so separate descriptors may be used from separate threads.
#pragma once
#include <cstdint>

// Opens a host path (no name mapping) for reading, close-on-exec. -1 when the host refuses.
int dosFdOpenRead(const char* path);
// Closes a descriptor dosFdOpenRead gave.
void dosFdClose(int fd);
// Size of the file behind fd; -1 when it has none (not a regular file) or the host refuses.
std::int64_t dosFdSize(int fd);
// Reads up to n bytes at offset into buf, without moving the descriptor's position. Returns the
// count read (fewer than n only at the end of the file), or -1 on an error.
std::int64_t dosFdReadAt(int fd, void* buf, std::uint32_t n, std::int64_t offset);
// Writes all n bytes at the descriptor's position. False on an error.
bool dosFdWriteAll(int fd, const void* data, std::uint32_t n);
