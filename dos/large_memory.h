// Large blocks of memory (whole files and their streams, held while they are squeezed), asked of
// the host in its large pages where it has them: filling a block then costs a few page faults
// instead of one per 4 KB.
#pragma once
#include <cstddef>

// A block of `bytes` bytes, or nullptr when memory is short. It is an ordinary block of the C
// library: std::free (or dosLargeFree) gives it back. Blocks of less than a large page are
// plain std::malloc blocks.
void* dosLargeAllocate(std::size_t bytes);
void dosLargeFree(void* block);

// A window onto a file too large to hold at once: address room for `bytes` bytes, with no memory
// behind it until a page is first written (a page never written reads as zeros). nullptr when the
// host has no room. Aligned to a large page and backed by large pages where the host has them.
void* dosLargeReserve(std::size_t bytes);
// Gives back the memory behind the whole large pages of block[from, to): they read as zeros
// again, and take memory again only when written.
void dosLargeRelease(void* block, std::size_t from, std::size_t to);
// Moves the memory behind block[from, from + bytes) to block[to, to + bytes) (whole large pages,
// the ranges apart), so that room about to be written reuses memory no longer read instead of
// taking fresh memory, which the host would have to clear first. block[from, ...) reads as zeros
// after. False when the host cannot: nothing was moved.
bool dosLargeMove(void* block, std::size_t from, std::size_t to, std::size_t bytes);
// Gives back a reserved block of `bytes` bytes, room and memory.
void dosLargeUnreserve(void* block, std::size_t bytes);
