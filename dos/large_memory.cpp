// Large blocks in the host's large pages: aligned to a large page and marked for them, so that
// the host backs them a large page at a time (where it has none, they are ordinary blocks).
#include "dos/large_memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

// The size of a large page (2 MB on x86-64 and most 64-bit hosts); smaller blocks gain nothing.
constexpr std::size_t LARGE_PAGE = std::size_t{1} << 21;

}  // namespace

void* dosLargeAllocate(std::size_t bytes) {
    if (bytes < LARGE_PAGE) return std::malloc(bytes != 0 ? bytes : 1);
    const std::size_t rounded = (bytes + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    if (rounded < bytes) return nullptr;
    void* block = std::aligned_alloc(LARGE_PAGE, rounded);
    // Only advice: a host without large pages leaves the block as it is.
    if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

void dosLargeFree(void* block) {
    std::free(block);
}
