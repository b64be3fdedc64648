// The processors online and the environment of the process, as the host reports them.
#include "dos/processors.h"

#include <unistd.h>

#include <cstdlib>

int dosOnlineProcessors() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : n > 1024 ? 1024 : static_cast<int>(n);
}

const char* dosEnvironment(const char* name) {
    return std::getenv(name);
}
