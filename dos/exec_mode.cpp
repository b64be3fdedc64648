// Permission modes: execute permission for new self-extracting programs (0755 less the umask),
// and the old archive's permissions carried over to the archive that replaces it.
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

bool dosCopyMode(const char* from, const char* to) {
    char hostFrom[DOS_PATH_MAX], hostTo[DOS_PATH_MAX];
    if (!dosHostPath(from, hostFrom, sizeof hostFrom, DOS_LOOKUP_EXISTING)) return false;
    if (!dosHostPath(to, hostTo, sizeof hostTo, DOS_LOOKUP_EXISTING)) return false;
    struct stat st;
    if (stat(hostFrom, &st) != 0) return false;
    return chmod(hostTo, st.st_mode & 07777) == 0;
}
