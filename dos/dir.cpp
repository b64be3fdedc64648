// Directory services: delete, rename, make directory, the current directory and file identity.
// Keeps the name cache in step with every change it makes; owns no state of its own.
#include "dos/dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/host_names.h"
#include "dos/names.h"

// Pushes a directory's entries to stable storage (after a rename), as far as the host allows.
void syncDirOf(const char* hostPath) {
    char dir[DOS_PATH_MAX];
    const char* last;
    // When the path has no directory part or the directory cannot be opened, the sync is skipped
    // silently; fsync's result is also ignored.
    if (!hostDirOf(hostPath, dir, sizeof dir, &last)) return;
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool dosDelete(const char* name) {
    char host[DOS_PATH_MAX];
    struct stat st;
    // lstat is used so that a symbolic link is deleted itself, and the read-only test below
    // applies only to real files.
    if (!dosHostPath(name, host, sizeof host, DOS_LOOKUP_EXISTING) || lstat(host, &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) return false;
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) {
        errno = EACCES;  // read-only files are not deleted, as on DOS
        return false;
    }
    if (unlink(host) != 0) return false;
    // The cache is updated only after unlink succeeds.
    nameCacheRemoved(host);
    return true;
}

bool dosRename(const char* from, const char* to) {
    char hostFrom[DOS_PATH_MAX], hostTo[DOS_PATH_MAX];
    if (!dosHostPath(from, hostFrom, sizeof hostFrom, DOS_LOOKUP_EXISTING) ||
        !dosHostPath(to, hostTo, sizeof hostTo, DOS_LOOKUP_CREATE))
        return false;
    struct stat st;
    // Must be taken before the rename, because afterwards the target always exists. A target that
    // already existed is already in the cache and is not added again.
    bool targetExisted = lstat(hostTo, &st) == 0;
    if (std::rename(hostFrom, hostTo) != 0) return false;
    // Identical host paths leave nothing to update in the cache or to sync.
    if (std::strcmp(hostFrom, hostTo) == 0) return true;
    nameCacheRemoved(hostFrom);
    if (!targetExisted) nameCacheAdded(hostTo);
    syncDirOf(hostTo);
    char dirFrom[DOS_PATH_MAX], dirTo[DOS_PATH_MAX];
    const char* last;
    if (hostDirOf(hostFrom, dirFrom, sizeof dirFrom, &last) &&
        hostDirOf(hostTo, dirTo, sizeof dirTo, &last) && std::strcmp(dirFrom, dirTo) != 0)
        syncDirOf(hostFrom);
    return true;
}

bool dosMkdir(const char* name) {
    char host[DOS_PATH_MAX];
    if (!dosHostPath(name, host, sizeof host, DOS_LOOKUP_CREATE)) return false;
    std::size_t n = std::strlen(host);
    while (n > 1 && host[n - 1] == '/') host[--n] = '\0';
    if (mkdir(host, 0777) != 0) return false;
    nameCacheAdded(host);
    return true;
}

bool dosChangeDir(const char* name) {
    char host[DOS_PATH_MAX];
    if (!dosHostPath(name, host, sizeof host, DOS_LOOKUP_EXISTING) || chdir(host) != 0)
        return false;
    // Relative names now resolve from elsewhere, so earlier lookups are dropped.
    dosForgetNameCache();
    return true;
}

bool dosGetCurDir(char* out, std::size_t cap, char sep) {
    char cwd[DOS_PATH_MAX];
    // A cwd that does not start with '/' is refused. Skipping the leading '/' gives "" at the
    // root.
    if (!getcwd(cwd, sizeof cwd) || cwd[0] != '/' || cap == 0) return false;
    char dos[DOS_PATH_MAX];
    if (!dosNameFromHost(cwd + 1, dos, sizeof dos) || std::strlen(dos) >= cap) return false;
    std::size_t i = 0;
    for (; dos[i]; ++i) {
        auto b = static_cast<std::uint8_t>(dos[i]);
        // Example: cwd "/home/x" with sep '\\' gives "HOME\X".
        out[i] = b == '/' ? sep : static_cast<char>(cp437Upper(b));
    }
    out[i] = '\0';
    return true;
}

bool dosSameFile(const char* a, const char* b) {
    char hostA[DOS_PATH_MAX], hostB[DOS_PATH_MAX];
    struct stat sa, sb;
    return dosHostPath(a, hostA, sizeof hostA, DOS_LOOKUP_EXISTING) &&
           dosHostPath(b, hostB, sizeof hostB, DOS_LOOKUP_EXISTING) && stat(hostA, &sa) == 0 &&
           stat(hostB, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool dosFileId(const char* name, DosFileId* id) {
    char host[DOS_PATH_MAX];
    struct stat st;
    if (!dosHostPath(name, host, sizeof host, DOS_LOOKUP_EXISTING) || stat(host, &st) != 0)
        return false;
    // stat rather than lstat, so a link reports the identity of what it points to.
    id->device = static_cast<std::uint64_t>(st.st_dev);
    id->inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}
