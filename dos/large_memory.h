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
