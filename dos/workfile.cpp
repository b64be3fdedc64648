// Working files beside a file and the replacement of that file: unique names created exclusively,
// the lock tied to the file's identity, renames within one directory, and the deletion of the
// working files still on disk when the process exits. Owns the list of those working files.
#include "dos/workfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/host_names.h"
#include "dos/names.h"

namespace {

// A file that is replaced this often while it is being locked counts as busy.
constexpr int LOCK_ATTEMPTS = 64;
// Random tails tried before the directory counts as unable to take a working file.
constexpr int NAME_ATTEMPTS = 64;
// Tail length: 36^8 names, so that a collision (which O_EXCL turns away anyway) is rare.
constexpr int TAIL_LENGTH = 8;
constexpr char TAIL_CHARS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned TAIL_RADIX = sizeof TAIL_CHARS - 1;
// Working files a run keeps at once: the temporary archive and the flag list, with room to spare.
constexpr int MAX_LIVE = 4;

DosWorkFile* live[MAX_LIVE];
bool exitHookSet = false;

// At the process's exit (a fatal error included) no working file is left behind.
void deleteLiveWorkFiles() {
    for (DosWorkFile*& wf : live) {
        if (wf != nullptr && wf->host[0] != '\0') unlink(wf->host);
        wf = nullptr;
    }
}

bool track(DosWorkFile* wf) {
    if (!exitHookSet) {
        if (std::atexit(deleteLiveWorkFiles) != 0) return false;
        exitHookSet = true;
    }
    for (DosWorkFile*& slot : live) {
        if (slot == nullptr || slot == wf) {
            slot = wf;
            return true;
        }
    }
    return false;
}

void untrack(DosWorkFile* wf) {
    for (DosWorkFile*& slot : live)
        if (slot == wf) slot = nullptr;
}

// Random bits for the names: the kernel's, or the clock and process id when it has none to give.
std::uint64_t randomBits() {
    std::uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits))
        return bits;
    static std::uint64_t state = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    state += 0x9E3779B97F4A7C15u ^ static_cast<std::uint64_t>(now.tv_nsec) ^
             (static_cast<std::uint64_t>(getpid()) << 32);
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Renames without ever replacing an existing target. Fails with EEXIST when there is one.
int renameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
    // File systems without that rename: a hard link cannot replace anything either.
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    if (errno == EEXIST) return -1;
    // Nor hard links: the last resort checks first, and can only lose to a run started within
    // that instant.
    struct stat st;
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return std::rename(from, to);
}

}  // namespace

DosLockResult dosOpenLocked(const char* name, DosFile** out) {
    *out = nullptr;
    char host[DOS_PATH_MAX];
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        struct stat named, opened;
        if (!dosHostPath(name, host, sizeof host, DOS_LOOKUP_EXISTING)) return DOS_LOCK_MISSING;
        if (stat(host, &named) != 0)
            return errno == ENOENT || errno == ENOTDIR ? DOS_LOCK_MISSING : DOS_LOCK_NO_OPEN;
        // Not blocking: a pipe under the archive's name must not hang the run.
        int fd = open(host, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // replaced between the two looks
            return DOS_LOCK_NO_OPEN;
        }
        if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            close(fd);
            return DOS_LOCK_NO_OPEN;
        }
        int r;
        while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (r != 0) {
            int e = errno;
            close(fd);
            return e == EWOULDBLOCK ? DOS_LOCK_BUSY : DOS_LOCK_FAILED;
        }
        // The lock counts only while the name still leads to the locked file: a run that has
        // just put a new archive in its place released this one, which nobody reads any more.
        if (stat(host, &named) == 0 && sameFile(named, opened)) {
            DosFile* f = hostFileFromFd(fd, DOS_READ_BIN);
            if (f == nullptr) return DOS_LOCK_FAILED;
            f->locked = true;
            *out = f;
            return DOS_LOCK_TAKEN;
        }
        close(fd);
    }
    return DOS_LOCK_BUSY;
}

bool dosIsReadOnly(const DosFile* f) {
    struct stat st;
    return f->fd >= 0 && fstat(f->fd, &st) == 0 && !(st.st_mode & S_IWUSR);
}

DosFile* dosCreateWorkFile(const char* beside, const char* stem, DosOpenMode mode,
                           DosWorkFile* wf) {
    wf->host[0] = '\0';
    char host[DOS_PATH_MAX], dir[DOS_PATH_MAX];
    const char* last;
    if (!dosHostPath(beside, host, sizeof host, DOS_LOOKUP_CREATE) ||
        !hostDirOf(host, dir, sizeof dir, &last))
        return nullptr;
    const std::size_t dirLength = std::strlen(dir), stemLength = std::strlen(stem);
    if (dirLength + stemLength + TAIL_LENGTH + 3 > sizeof wf->host) return nullptr;
    char* p = wf->host;
    std::memcpy(p, dir, dirLength);
    p += dirLength;
    if (dirLength > 0 && dir[dirLength - 1] != '/') *p++ = '/';
    std::memcpy(p, stem, stemLength);
    p += stemLength;
    *p++ = '.';
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        std::uint64_t bits = randomBits();
        for (int i = 0; i < TAIL_LENGTH; ++i, bits /= TAIL_RADIX)
            p[i] = TAIL_CHARS[bits % TAIL_RADIX];
        p[TAIL_LENGTH] = '\0';
        int fd = open(wf->host, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        DosFile* f = track(wf) ? hostFileFromFd(fd, mode) : nullptr;
        if (f == nullptr) {
            close(fd);
            unlink(wf->host);
            break;
        }
        nameCacheAdded(wf->host);
        return f;
    }
    untrack(wf);
    wf->host[0] = '\0';
    return nullptr;
}

DosFile* dosReopenWorkFile(const DosWorkFile* wf, DosOpenMode mode) {
    if (wf->host[0] == '\0') return nullptr;
    int fd = open(wf->host, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DosFile* f = hostFileFromFd(fd, mode);
    if (f == nullptr) close(fd);
    return f;
}

void dosDeleteWorkFile(DosWorkFile* wf) {
    if (wf->host[0] != '\0' && unlink(wf->host) == 0) nameCacheRemoved(wf->host);
    untrack(wf);
    wf->host[0] = '\0';
}

bool dosTakeMode(DosFile* work, const DosFile* from) {
    struct stat st;
    return work->fd >= 0 && from->fd >= 0 && fstat(from->fd, &st) == 0 &&
           fchmod(work->fd, st.st_mode & 0777) == 0;
}

DosPlaceResult dosPlaceWorkFile(DosWorkFile* wf, const char* target, const DosFile* held) {
    char host[DOS_PATH_MAX];
    if (wf->host[0] == '\0' || !dosHostPath(target, host, sizeof host, DOS_LOOKUP_CREATE))
        return DOS_PLACE_FAILED;
    if (held != nullptr) {
        struct stat named, opened;
        if (fstat(held->fd, &opened) != 0 || stat(host, &named) != 0 || !sameFile(named, opened))
            return DOS_PLACE_TAKEN;
        if (std::rename(wf->host, host) != 0) return DOS_PLACE_FAILED;
    } else if (renameNoReplace(wf->host, host) != 0) {
        return errno == EEXIST ? DOS_PLACE_TAKEN : DOS_PLACE_FAILED;
    }
    nameCacheRemoved(wf->host);
    if (held == nullptr) nameCacheAdded(host);
    syncDirOf(host);
    untrack(wf);
    wf->host[0] = '\0';
    return DOS_PLACED;
}
