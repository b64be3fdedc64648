// Runs a piece of the program in a forked child (see support_capture.h).
#include "support_capture.h"

#include "dos/console_io.h"

RunResult runInChild(const std::function<void()>& fn, const RunOptions& options) {
    return runForked(
        [&fn] {
            fn();
            dosExit(0);
        },
        options);
}
