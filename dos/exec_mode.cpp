// Execute permission for new self-extracting programs: mode 0755 less the umask.
#include "dos/exec_mode.h"

#include <sys/stat.h>

#include "dos/limits.h"
#include "dos/names.h"

namespace {
constexpr mode_t PROGRAM_MODE = 0755;  // what a compiler or installer gives a program
}

bool dosMakeExecutable(const char* name) {
    char host[DOS_PATH_MAX];
    if (!dosHostPath(name, host, sizeof host, DOS_LOOKUP_EXISTING)) return false;
    // The umask can only be read by setting it; put it straight back (no threads here).
    mode_t mask = umask(0);
    umask(mask);
    return chmod(host, PROGRAM_MODE & ~mask) == 0;
}
