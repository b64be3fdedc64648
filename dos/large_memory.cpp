// Large blocks in the host's large pages: aligned to a large page and marked for them, so that
// the host backs them a large page at a time (where it has none, they are ordinary blocks).
#include "dos/large_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The size of a large page (2 MB on x86-64 and most 64-bit hosts); smaller blocks gain nothing.
constexpr std::size_t LARGE_PAGE = std::size_t{1} << 21;

std::size_t roundUp(std::size_t bytes) {
    return (bytes + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
}

}  // namespace

void* dosLargeAllocate(std::size_t bytes) {
    if (bytes < LARGE_PAGE) return std::malloc(bytes != 0 ? bytes : 1);
    const std::size_t rounded = roundUp(bytes);
    if (rounded < bytes) return nullptr;
    void* block = std::aligned_alloc(LARGE_PAGE, rounded);
    // Only advice: a host without large pages leaves the block as it is.
    if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

void dosLargeFree(void* block) {
    std::free(block);
}

void* dosLargeReserve(std::size_t bytes) {
    const std::size_t rounded = roundUp(bytes != 0 ? bytes : 1);
    if (rounded < bytes || rounded + LARGE_PAGE < rounded) return nullptr;
    // Room for one large page more, so that the block can start on one; the rest is given back.
    // No memory is set aside for it (MAP_NORESERVE): the pages written are all it takes.
    void* room = mmap(nullptr, rounded + LARGE_PAGE, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(room);
    const std::uintptr_t aligned = (start + LARGE_PAGE - 1) & ~(std::uintptr_t{LARGE_PAGE} - 1);
    if (aligned != start) munmap(room, aligned - start);
    const std::size_t after = LARGE_PAGE - (aligned - start);
    if (after != 0) munmap(reinterpret_cast<void*>(aligned + rounded), after);
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, rounded, MADV_HUGEPAGE);  // only advice, as above
    return block;
}

void dosLargeRelease(void* block, std::size_t from, std::size_t to) {
    from = roundUp(from);
    to &= ~(LARGE_PAGE - 1);
    if (to <= from) return;
    // Only advice: pages the host keeps hold what they held (the caller reads them no more).
    madvise(static_cast<std::uint8_t*>(block) + from, to - from, MADV_DONTNEED);
}

bool dosLargeMove(void* block, std::size_t from, std::size_t to, std::size_t bytes) {
    std::uint8_t* const base = static_cast<std::uint8_t*>(block);
    // The source stays mapped (as untouched room), so the block stays whole.
    return mremap(base + from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP,
                  base + to) != MAP_FAILED;
}

void dosLargeUnreserve(void* block, std::size_t bytes) {
    if (block != nullptr) munmap(block, roundUp(bytes != 0 ? bytes : 1));
}
