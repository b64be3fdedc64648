// The user interrupt: a handler that only counts into breakCount, installed once and removed on
// every way out. Owns breakCount and the installed mark.
#include "console/brk.h"

#include "dos/console_io.h"

volatile std::uint16_t breakCount = 0;

namespace {

bool installed = false;

// Runs asynchronously, on whichever thread the host picks: touches nothing but the counter, in
// one atomic step.
void breakHandler() {
    __atomic_fetch_add(&breakCount, 1, __ATOMIC_RELAXED);
}

}  // namespace

void installBreakHandler() {
    if (installed) return;
    installed = true;
    breakCount = 0;
    dosHookInterrupt(breakHandler);
}

void removeBreakHandler() {
    if (!installed) return;
    installed = false;
    dosUnhookInterrupt();
}
