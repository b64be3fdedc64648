// Output files of extraction below a destination directory: the walk from the destination's
// descriptor without following links, the new file at its name or under a temporary name, its
// time, attributes and mode set through the descriptor, and the rename into place. Owns the
// exit-time removal of a new file that was not finished.
#include "dos/out_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/attr.h"
#include "dos/host_names.h"
#include "dos/limits.h"
#include "dos/names.h"

namespace {

// A new file is made at its name where nothing stands there. The stub makes every file under a
// temporary name: the code of the other way does not fit its size limit.
#if defined(TUK_DOS_SMALL)
constexpr bool MAKE_AT_NAME = false;
#else
constexpr bool MAKE_AT_NAME = true;
#endif
constexpr int WALK_DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Tries at a fresh temporary name when another file has taken one.
constexpr int TEMP_TRIES = 100;

// A directory descriptor released with its scope unless handed on.
struct DirFd {
    int fd = -1;
    DirFd() = default;
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
    ~DirFd() { reset(-1); }
    void reset(int next) {
        if (fd >= 0) close(fd);
        fd = next;
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// The output file whose temporary file an exit removes.
DosOutFile* pending;
unsigned tempCounter;

bool isSep(char c) {
    return c == '/' || c == '\\';
}

// Opens the destination directory (following links: it is the user's choice), making it and
// the directories on the way when it is missing. -1 on failure.
int openDest(const char* destDir) {
    if (destDir[0] == '\0') return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char host[DOS_PATH_MAX];
    if (!dosHostPath(destDir, host, sizeof host, DOS_LOOKUP_CREATE)) return -1;
    std::size_t n = std::strlen(host);
    while (n > 1 && host[n - 1] == '/') host[--n] = '\0';
    int fd = open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    for (std::size_t i = 1; i <= n; ++i) {
        if (i < n && host[i] != '/') continue;
        char saved = host[i];
        host[i] = '\0';
        if (mkdir(host, 0777) == 0) nameCacheAdded(host);
        host[i] = saved;
    }
    return open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The host name of the CP437 component comp (n bytes) in the directory dirFd: as spelt when it
// exists so, else the first entry that matches it case-insensitively, else the name a new entry
// gets (lower-case rule). *exists tells which, and st describes an existing entry (not followed).
// dirSt, when given, is the directory's stat result just taken: its listing, when current, then
// answers for the spelling too. False when the name does not fit or the directory cannot be
// searched.
bool nameAt(int dirFd, const struct stat* dirSt, const char* comp, std::size_t n, char* host,
            struct stat* st, bool* exists) {
    char part[DOS_OUT_NAME_ROOM / 3];  // its UTF-8 form, at most three bytes a character, fits
    if (n >= sizeof part) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(part, comp, n);
    part[n] = '\0';
    dosCp437ToUtf8(part, n, host, DOS_OUT_NAME_ROOM);
    char key[DOS_OUT_NAME_ROOM / 3];
    for (std::size_t i = 0; i <= n; ++i)
        key[i] = static_cast<char>(cp437Upper(static_cast<std::uint8_t>(part[i])));
#if !defined(TUK_DOS_SMALL)  // the stub walks each path anew and never gives dirSt
    if (dirSt != nullptr) {
        char taken[DOS_OUT_NAME_ROOM];
        const int known = lookupSpellingAtStat(dirFd, dirSt, key, host, taken, sizeof taken);
        if (known == 0) {  // a new name
            *exists = false;
            applyLowerCaseRule(part, n);
            dosCp437ToUtf8(part, n, host, DOS_OUT_NAME_ROOM);
            return true;
        }
        if (known == 1 && fstatat(dirFd, taken, st, AT_SYMLINK_NOFOLLOW) == 0) {
            std::strcpy(host, taken);
            *exists = true;
            return true;
        }
    }
#else
    (void)dirSt;
#endif
    *exists = fstatat(dirFd, host, st, AT_SYMLINK_NOFOLLOW) == 0;
    if (*exists) return true;
    if (errno != ENOENT) return false;
    if (lookupAt(dirFd, key, host, DOS_OUT_NAME_ROOM)) {
        *exists = fstatat(dirFd, host, st, AT_SYMLINK_NOFOLLOW) == 0;
        if (*exists) return true;
    }
    applyLowerCaseRule(part, n);
    dosCp437ToUtf8(part, n, host, DOS_OUT_NAME_ROOM);
    return true;
}

// Opens the directory component of dirFd, making it when missing. The open never follows a
// link; on failure *found tells whether a link was in the way.
int openOrMakeDir(int dirFd, const char* comp, std::size_t n, DosOutFound* found, char* host) {
    struct stat st;
    bool exists;
    *found = DOS_OUT_FAILED;
    if (!nameAt(dirFd, nullptr, comp, n, host, &st, &exists)) return -1;
    if (exists && S_ISLNK(st.st_mode)) {
        *found = DOS_OUT_LINK;
        return -1;
    }
    if (!exists && mkdirat(dirFd, host, 0777) == 0) nameCacheChangedAt(dirFd, host);
    int fd = openat(dirFd, host, WALK_DIR_FLAGS);
    // A link makes the open fail with ELOOP or ENOTDIR. Unless a file that is no directory
    // stands there now, one did at the time (a directory and a link may be changing places).
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) &&
        !(fstatat(dirFd, host, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
          !S_ISLNK(st.st_mode)))
        *found = DOS_OUT_LINK;
    return fd;
}

// The walk kept by dosOutFindKept: the destination as given and the directory part of the last
// path (up to its last separator), with a descriptor, the host name and the identity of each
// directory from the destination (level 0) down. Paths deeper than KEPT_LEVELS are walked anew.
constexpr int KEPT_LEVELS = 16;
struct KeptWalk {
    int levels;  // directories held (0: nothing kept)
    int fd[KEPT_LEVELS + 1];
    struct stat deepest;  // the last directory as the last search saw it
    std::uint64_t dev[KEPT_LEVELS + 1], ino[KEPT_LEVELS + 1];
    std::uint16_t nameAt[KEPT_LEVELS + 1];  // offset of each directory's host name in names
    char names[DOS_PATH_MAX];
    char dest[DOS_PATH_MAX];
    char dirPart[DOS_PATH_MAX];
};
KeptWalk kept;

void forgetKept() {
    for (int i = 0; i < kept.levels; ++i) close(kept.fd[i]);
    kept.levels = 0;
}

bool sameId(const struct stat& st, int level) {
    return static_cast<std::uint64_t>(st.st_dev) == kept.dev[level] &&
           static_cast<std::uint64_t>(st.st_ino) == kept.ino[level];
}

// True when the kept directories still stand where the walk found them: the destination is the
// one a new open reaches, and each name below names, without following, the directory opened.
// st then describes the deepest one.
bool keptStillHolds(const char* destDir, struct stat* st) {
    // With the current directory as the destination, the first directory below it is looked up
    // from wherever that is now: the directory it names there is the one a new walk reaches.
    const bool fromCurrent = destDir[0] == '\0' && kept.levels > 1;
    if (destDir[0] != '\0') {
        DirFd dest;
        dest.reset(openDest(destDir));
        if (dest.fd < 0 || fstat(dest.fd, st) != 0 || !sameId(*st, 0)) return false;
    } else if (!fromCurrent) {
        if (fstatat(AT_FDCWD, ".", st, 0) != 0 || !sameId(*st, 0)) return false;
    }
    for (int i = 1; i < kept.levels; ++i) {
        const int in = i == 1 && fromCurrent ? AT_FDCWD : kept.fd[i - 1];
        if (fstatat(in, kept.names + kept.nameAt[i], st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st->st_mode) || !sameId(*st, i))
            return false;
    }
    return true;
}

// Keeps the descriptor of one more directory of the walk, opened as host in the one before; st
// then describes it.
bool keepLevel(int fd, const char* host, std::size_t* used, struct stat* st) {
    const std::size_t n = std::strlen(host);
    if (kept.levels > KEPT_LEVELS || *used + n + 1 > sizeof kept.names || fstat(fd, st) != 0)
        return false;
    const int i = kept.levels++;
    kept.fd[i] = fd;
    kept.dev[i] = static_cast<std::uint64_t>(st->st_dev);
    kept.ino[i] = static_cast<std::uint64_t>(st->st_ino);
    kept.nameAt[i] = static_cast<std::uint16_t>(*used);
    std::memcpy(kept.names + *used, host, n + 1);
    *used += n + 1;
    return true;
}

// The last component of the output path in the directory dirFd (whose stat result dirSt may
// give, as nameAt takes it), as dosOutFind describes it.
DosOutFound findLast(DosOutFile* out, int dirFd, const struct stat* dirSt, const char* p) {
    const std::size_t n = std::strlen(p);
    if (n == 0 || (n == 1 && p[0] == '.')) return DOS_OUT_FAILED;
    struct stat st;
    bool exists;
    if (!nameAt(dirFd, dirSt, p, n, out->name, &st, &exists)) return DOS_OUT_FAILED;
    if (exists && S_ISLNK(st.st_mode)) return DOS_OUT_LINK;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return DOS_OUT_FAILED;
    }
    if (exists && !S_ISREG(st.st_mode)) return DOS_OUT_SPECIAL;
    if (exists) {
        out->existing = true;
        dosTimeFromHost(st.st_mtim.tv_sec, &out->time, &out->date);
        out->readOnly = !(st.st_mode & S_IWUSR);
        out->mode = st.st_mode & 0777;
        out->dev = st.st_dev;
        out->ino = st.st_ino;
    }
    return exists ? DOS_OUT_FILE : DOS_OUT_NEW;
}

#if defined(TUK_DOS_SMALL)
pid_t processId() {
    return getpid();
}
#else
// The process id, asked once per process (a child made by fork asks again).
pid_t knownPid;
bool pidWatched;  // a fork makes the child forget the parent's id
void forgetPid() {
    knownPid = 0;
}
pid_t processId() {
    if (knownPid == 0) {
        if (!pidWatched) pidWatched = pthread_atfork(nullptr, nullptr, forgetPid) == 0;
        if (!pidWatched) return getpid();
        knownPid = getpid();
    }
    return knownPid;
}
#endif

// Writes ".tuk" and the process id and a counter in 16 hexadecimal digits into out.
void makeTempName(char* out) {
    const std::uint64_t v =
        std::uint64_t{static_cast<std::uint32_t>(processId())} << 32 | tempCounter++;
    std::memcpy(out, ".tuk", 4);
    for (int i = 0; i < 16; ++i) out[4 + i] = "0123456789abcdef"[(v >> (60 - 4 * i)) & 15];
    out[20] = '\0';
}

// True when out's new file was made at the output name itself.
bool madeAtName(const DosOutFile* out) {
    return MAKE_AT_NAME && out->direct;
}

// Notes the identity of the new file made at the output name, open as fd.
void noteMade(DosOutFile* out, int fd) {
    struct stat st;
    if (out->madeKnown || fstat(fd, &st) != 0) return;
    out->madeDev = static_cast<std::uint64_t>(st.st_dev);
    out->madeIno = static_cast<std::uint64_t>(st.st_ino);
    out->madeKnown = true;
}

// Removes the unfinished new file made at the output name, unless another file has taken the
// name since.
void removeMade(DosOutFile* out) {
    struct stat st;
    if (out->madeKnown && (fstatat(out->dirFd, out->name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                           static_cast<std::uint64_t>(st.st_dev) != out->madeDev ||
                           static_cast<std::uint64_t>(st.st_ino) != out->madeIno))
        return;
    if (unlinkat(out->dirFd, out->name, 0) == 0) nameCacheRemovedAt(out->dirFd, out->name);
}

}  // namespace

void hostOutFilesAtExit() {
    if (pending && pending->dirFd >= 0) {
        if (madeAtName(pending)) {
            if (pending->stream) noteMade(pending, pending->stream->fd);
            removeMade(pending);
        } else if (pending->temp[0] != '\0') {
            unlinkat(pending->dirFd, pending->temp, 0);
        }
    }
    pending = nullptr;
}

DosOutFound dosOutFind(DosOutFile* out, const char* destDir, const char* rel) {
    std::memset(out, 0, sizeof *out);
    out->dirFd = -1;
    DirFd dir;
    dir.reset(openDest(destDir));
    if (dir.fd < 0) return DOS_OUT_FAILED;
    const char* p = rel;
    for (;;) {
        while (isSep(*p)) ++p;
        const char* q = p;
        while (*q != '\0' && !isSep(*q)) ++q;
        const std::size_t n = static_cast<std::size_t>(q - p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return DOS_OUT_LINK;  // would climb out
        if (*q == '\0') break;
        if (!(n == 1 && p[0] == '.')) {
            DosOutFound found;
            char host[DOS_OUT_NAME_ROOM];
            int next = openOrMakeDir(dir.fd, p, n, &found, host);
            if (next < 0) return found;
            dir.reset(next);
        }
        p = q;
    }
    const DosOutFound found = findLast(out, dir.fd, nullptr, p);
    if (found == DOS_OUT_FILE || found == DOS_OUT_NEW) out->dirFd = dir.release();
    return found;
}

DosOutFound dosOutFindKept(DosOutFile* out, const char* destDir, const char* rel) {
    // The directory part, up to the last separator; paths with "." or ".." components, and
    // names that do not fit, take the plain walk.
    const char* last = rel;
    for (const char* p = rel; *p != '\0'; ++p)
        if (isSep(*p)) last = p + 1;
    const std::size_t dirLen = static_cast<std::size_t>(last - rel);
    for (const char* p = rel; p < last;) {
        while (p < last && isSep(*p)) ++p;
        const char* q = p;
        while (q < last && !isSep(*q)) ++q;
        if (q > p && p[0] == '.' && (q - p == 1 || (q - p == 2 && p[1] == '.')))
            return dosOutFind(out, destDir, rel);
        p = q;
    }
    if (dirLen >= sizeof kept.dirPart || std::strlen(destDir) >= sizeof kept.dest)
        return dosOutFind(out, destDir, rel);

    std::memset(out, 0, sizeof *out);
    out->dirFd = -1;
    const bool same = kept.levels > 0 && std::strcmp(kept.dest, destDir) == 0 &&
                      std::strncmp(kept.dirPart, rel, dirLen) == 0 && kept.dirPart[dirLen] == '\0';
    struct stat deepest;  // the directory that takes the file
    if (!same || !keptStillHolds(destDir, &deepest)) {
        // Walk anew, keeping each directory on the way.
        forgetKept();
        int fd = openDest(destDir);
        if (fd < 0) return DOS_OUT_FAILED;
        std::size_t used = 0;
        if (!keepLevel(fd, "", &used, &deepest)) {
            close(fd);
            return dosOutFind(out, destDir, rel);
        }
        for (const char* p = rel; p < last;) {
            while (p < last && isSep(*p)) ++p;
            const char* q = p;
            while (q < last && !isSep(*q)) ++q;
            if (q == p) break;
            DosOutFound found;
            char host[DOS_OUT_NAME_ROOM];
            fd = openOrMakeDir(kept.fd[kept.levels - 1], p, static_cast<std::size_t>(q - p), &found,
                               host);
            if (fd < 0) {
                forgetKept();
                return found;
            }
            if (!keepLevel(fd, host, &used, &deepest)) {
                close(fd);
                forgetKept();
                return dosOutFind(out, destDir, rel);
            }
            p = q;
        }
        std::strcpy(kept.dest, destDir);
        std::memcpy(kept.dirPart, rel, dirLen);
        kept.dirPart[dirLen] = '\0';
    }
    kept.deepest = deepest;
    const DosOutFound found = findLast(out, kept.fd[kept.levels - 1], &deepest, last);
    if (found == DOS_OUT_NEW || found == DOS_OUT_FILE) {
        out->dirFd = kept.fd[kept.levels - 1];
        out->keptDir = true;
    }
    return found;
}

bool dosOutIsOpenFile(const DosOutFile* out, const DosFile* f) {
    struct stat st;
    return out->existing && f != nullptr && f->fd >= 0 && fstat(f->fd, &st) == 0 &&
           static_cast<std::uint64_t>(st.st_dev) == out->dev &&
           static_cast<std::uint64_t>(st.st_ino) == out->ino;
}

DosFile* dosOutCreate(DosOutFile* out) {
    if (out->dirFd < 0) return nullptr;
    constexpr int NEW_FILE = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = -1;
    // Where nothing stood, the file is made at the name itself: exclusively, so that nothing
    // that appeared there since is written through or replaced unasked. A name taken meanwhile
    // is replaced as an existing file is, by a rename.
    if (MAKE_AT_NAME && !out->existing) {
        fd = openat(out->dirFd, out->name, NEW_FILE, 0666);
        out->direct = fd >= 0;
        out->madeKnown = false;
    }
    for (int i = 0; i < TEMP_TRIES && fd < 0; ++i) {
        makeTempName(out->temp);
        fd = openat(out->dirFd, out->temp, NEW_FILE, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        out->temp[0] = '\0';
        return nullptr;
    }
    pending = out;
    if (madeAtName(out) && out->keptDir)
        nameCacheMadeAt(out->dirFd, &kept.deepest, out->name);
    else
        nameCacheChangedAt(out->dirFd, madeAtName(out) ? out->name : nullptr);
    if (out->existing) fchmod(fd, out->mode);  // the file it replaces keeps its permissions
    out->stream = hostFileFromFd(fd, DOS_WRITE_BIN);
    if (!out->stream) {
        if (madeAtName(out)) noteMade(out, fd);
        close(fd);
        dosOutDiscard(out);
    }
    return out->stream;
}

bool dosOutClose(DosOutFile* out, std::uint16_t time, std::uint16_t date, std::uint8_t attributes) {
    DosFile* f = out->stream;
    if (!f) return false;
    bool ok = dosFlush(f);
    // As on DOS, a file whose time or attributes cannot be set still stands.
    struct stat st;
    st.st_ino = 0;
    if (ok) hostSetInfoFd(f->fd, out->name, time, date, attributes, &st);
    if (madeAtName(out) && st.st_ino != 0 && !out->madeKnown) {
        out->madeDev = static_cast<std::uint64_t>(st.st_dev);
        out->madeIno = static_cast<std::uint64_t>(st.st_ino);
        out->madeKnown = true;
    }
    out->stream = nullptr;
    if (dosClose(f) != 0) ok = false;
    if (!ok) dosOutDiscard(out);
    return ok;
}

bool dosOutPlace(DosOutFile* out) {
    bool ok = out->dirFd >= 0 && out->stream == nullptr &&
              (madeAtName(out) || (out->temp[0] != '\0' &&
                                   renameat(out->dirFd, out->temp, out->dirFd, out->name) == 0));
    if (!ok) {
        dosOutDiscard(out);
        return false;
    }
    if (!madeAtName(out)) nameCacheChangedAt(out->dirFd, out->existing ? nullptr : out->name);
    out->temp[0] = '\0';
    out->direct = false;
    if (pending == out) pending = nullptr;
    if (!out->keptDir) close(out->dirFd);
    out->dirFd = -1;
    return true;
}

void dosOutDiscard(DosOutFile* out) {
    if (out->stream) {
        if (madeAtName(out)) noteMade(out, out->stream->fd);
        dosClose(out->stream);
        out->stream = nullptr;
    }
    if (out->dirFd >= 0) {
        if (madeAtName(out))
            removeMade(out);
        else if (out->temp[0] != '\0' && unlinkat(out->dirFd, out->temp, 0) == 0)
            nameCacheChangedAt(out->dirFd, nullptr);
        if (!out->keptDir) close(out->dirFd);
        out->dirFd = -1;
    }
    out->temp[0] = '\0';
    out->direct = false;
    if (pending == out) pending = nullptr;
}
