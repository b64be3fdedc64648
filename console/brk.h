// The user interrupt: a handler that only counts, installed once and removed on every way out.
#pragma once
#include <cstdint>

// Pending user interrupts; 0 means none. Read fresh at every test.
extern volatile std::uint16_t breakCount;
// Whether an interrupt is pending, read as one atomic load: the handler may run on any thread,
// and the workers of a run ask too.
inline bool breakPending() {
    return __atomic_load_n(&breakCount, __ATOMIC_RELAXED) != 0;
}

void installBreakHandler();  // once; sets breakCount to 0
void removeBreakHandler();   // restores the previous handling; no-op when not installed
