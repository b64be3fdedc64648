// The directory search by DOS pattern and attribute mask (find first / find next) and its
// wildcard test. The search state lives in the caller's DosFind record.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "dos/attr.h"
#include "dos/dir.h"
#include "dos/file.h"
#include "dos/host_names.h"
#include "dos/names.h"

namespace {

// Stands for a character that code page 437 lacks while a host name is matched for the warning.
constexpr char NO_CP437 = 0x01;
// Attribute bits that an entry may only show when the search asks for them.
constexpr std::uint8_t MASKED_BITS = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY;

int dotsIn(const char* s) {
    int n = 0;
    for (; *s; ++s) n += *s == '.';
    return n;
}

// The host name as CP437 for matching only: characters outside the code page become NO_CP437.
void lossyName(const char* host, char* out, std::size_t cap) {
    const auto* s = reinterpret_cast<const unsigned char*>(host);
    std::size_t n = std::strlen(host), o = 0;
    for (std::size_t i = 0; i < n && o + 1 < cap;) {
        std::uint32_t cp = 0;
        std::size_t len = utf8DecodeComposed(s + i, n - i, &cp);
        int b = len ? cp437FromUnicode(cp) : -1;
        if (cp == '\\') b = -1;
        out[o++] = b < 0 ? NO_CP437 : static_cast<char>(cp437Upper(static_cast<std::uint8_t>(b)));
        i += len ? len : 1;
    }
    out[o] = '\0';
}

// Appends a host name for the terminal: characters as on disk, but control characters (C0, DEL,
// C1) and bytes that are no UTF-8 shown as '?', so that a name cannot steer the terminal.
std::size_t appendShown(char* out, std::size_t o, std::size_t cap, const char* s) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    std::size_t n = std::strlen(s);
    for (std::size_t i = 0; i < n && o + 4 < cap;) {
        std::uint32_t cp = 0;
        std::size_t len = utf8Decode(u + i, n - i, &cp);
        bool control = len == 0 || cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
        if (control) {
            out[o++] = '?';
            i += len ? len : 1;
        } else {
            std::memcpy(out + o, s + i, len);
            o += len;
            i += len;
        }
    }
    return o;
}

void warnSkipped(const DosFind* f, const char* hostName, const char* reason) {
    char line[2 * DOS_PATH_MAX];
    std::size_t o = appendShown(line, 0, sizeof line, "Skipped ");
    o = appendShown(line, o, sizeof line, f->hostDir);
    o = appendShown(line, o, sizeof line, hostName);
    o = appendShown(line, o, sizeof line, reason);
    line[o++] = '\n';
    dosWrite(dosStderr(), line, static_cast<std::uint32_t>(o));  // one line, one write
}

// Joins the search directory and a host name; false when it does not fit.
bool entryPath(const DosFind* f, const char* hostName, char* out, std::size_t cap) {
    std::size_t a = std::strlen(f->hostDir), b = std::strlen(hostName);
    if (a + b + 1 > cap) return false;
    std::memcpy(out, f->hostDir, a);
    std::memcpy(out + a, hostName, b + 1);
    return true;
}

// The entry's own spelling as a DOS name when the name mapping takes it straight back to
// hostName (no empty extension to drop, no host run, the same bytes after conversion); the
// upper-case name otherwise.
void setReachName(DosFind* f, const char* hostName) {
    char spelt[DOS_PATH_MAX], back[DOS_PATH_MAX];
    std::strcpy(f->reachName, f->name);
    if (!dosNameFromHost(hostName, spelt, sizeof spelt)) return;
    const std::size_t n = std::strlen(spelt);
    if (n == 0 || spelt[n - 1] == '.' || spelt[0] == DOS_HOST_RUN) return;
    dosCp437ToUtf8(spelt, n, back, sizeof back);
    if (std::strcmp(back, hostName) == 0) std::strcpy(f->reachName, spelt);
}

// Stats one entry and decides whether the search reports it; fills the record when it does.
// Links count as what they point to (a dangling one is passed over); devices, pipes and sockets
// are passed over with a warning.
// Without a DOS name (outside CP437, or holding a '\') an entry that the search would have
// reported is warned about, for the reason given, and counted instead; false then.
bool describe(DosFind* f, const char* hostName, const char* dosName, const char* reason) {
    char path[DOS_PATH_MAX];
    struct stat st;
    if (!entryPath(f, hostName, path, sizeof path) ||
        fstatat(dirfd(static_cast<DIR*>(f->handle)), hostName, &st, 0) != 0)
        return false;                                    // dangling link
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {  // devices, pipes, sockets
        if (dosName) warnSkipped(f, hostName, ": not a regular file");
        return false;
    }
    bool dots = std::strcmp(hostName, ".") == 0 || std::strcmp(hostName, "..") == 0;
    std::uint8_t attr = dots ? DOS_ATTR_DIRECTORY : attrFromHost(path, &st, hostName);
    if (attr & MASKED_BITS & ~f->mask) return false;
    if (!dosName) {
        warnSkipped(f, hostName, reason);
        if (S_ISDIR(st.st_mode))
            ++f->skippedDirs;
        else
            ++f->skippedFiles;
        return false;
    }
    std::strcpy(f->name, dosName);
    std::strcpy(f->hostName, hostName);
    setReachName(f, hostName);
    f->attributes = attr;
    dosTimeFromHost(st.st_mtim.tv_sec, &f->time, &f->date);
    // Directories have no size on DOS; a file too large for 32 bits shows the largest size.
    if (S_ISDIR(st.st_mode))
        f->size = 0;
    else
        f->size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.st_size);
    return true;
}

// True when another host name of the same DOS name is the one that opening that name reaches
// (the exact spelling of the DOS name, else the first of its spellings in directory order, as
// the name lookup takes them); copies that name to taken.
bool reachedInstead(DosFind* f, const char* hostName, const char* dosName, char* taken,
                    std::size_t cap) {
    char exact[DOS_PATH_MAX];
    dosCp437ToUtf8(dosName, std::strlen(dosName), exact, sizeof exact);
    if (std::strcmp(exact, hostName) == 0) return false;  // the exact spelling is taken first
    // The search's own descriptor names the directory: no path to resolve again; and the
    // directory is looked at once for the whole search, its listing answering for the exact
    // spelling too.
    const int fd = dirfd(static_cast<DIR*>(f->handle));
    struct stat dir {};
    if (f->dirKnown) {
        dir.st_dev = static_cast<dev_t>(f->dirDev);
        dir.st_ino = static_cast<ino_t>(f->dirIno);
        dir.st_mtim.tv_sec = static_cast<time_t>(f->dirSec);
        dir.st_mtim.tv_nsec = static_cast<long>(f->dirNsec);
    } else {
        if (fstat(fd, &dir) != 0) return false;
        f->dirKnown = true;
        f->dirDev = static_cast<std::uint64_t>(dir.st_dev);
        f->dirIno = static_cast<std::uint64_t>(dir.st_ino);
        f->dirSec = static_cast<std::int64_t>(dir.st_mtim.tv_sec);
        f->dirNsec = static_cast<std::int64_t>(dir.st_mtim.tv_nsec);
    }
    return lookupSpellingAtStat(fd, &dir, dosName, exact, taken, cap) == 1 &&
           std::strcmp(taken, hostName) != 0;
}

}  // namespace

void dosWarnCaseTwin(const DosFind* f) {
    // Names that are equal in code page 437 but for case; or equal in it altogether, when they
    // differ only in how their accents are written (composed or not).
    char mine[DOS_PATH_MAX], theirs[DOS_PATH_MAX];
    bool sameSpelling = dosNameFromHost(f->hostName, mine, sizeof mine) &&
                        dosNameFromHost(f->takenName, theirs, sizeof theirs) &&
                        std::strcmp(mine, theirs) == 0;
    char reason[DOS_PATH_MAX + 64];
    std::strcpy(reason, sameSpelling ? ": differs only in the writing of its accents from "
                                     : ": differs only in case from ");
    std::strcat(reason, f->takenName);
    warnSkipped(f, f->hostName, reason);
}

bool dosMatchName(const char* p, const char* n) {
    for (;;) {
        if (*p == '*') {
            // The name moves on to its next dot or its end, the pattern to its next dot or end.
            // A host name may hold more dots than the pattern has left: the extra ones are taken
            // by the star, so that the extension is what follows the last dot.
            ++p;
            while (*p && *p != '.') ++p;
            int wanted = dotsIn(p), have = dotsIn(n);
            int skip = (wanted > 0 && have > wanted) ? have - wanted : 0;
            while (*n && (*n != '.' || skip-- > 0)) ++n;
        } else if (*p == '?') {
            ++p;
            if (*n && *n != '.') ++n;
        } else if (*n == *p) {
            if (!*p) return true;
            ++p;
            ++n;
        } else if (*p == '.') {
            ++p;
        } else {
            return false;
        }
    }
}

namespace {
// Starts a search as dosFindFirst describes; f->dirsOnly is set.
bool startFind(const char* pattern, std::uint8_t mask, DosFind* f);
}  // namespace

bool dosFindFirstDirs(const char* pattern, std::uint8_t mask, DosFind* f) {
    f->dirsOnly = true;
    return startFind(pattern, mask, f);
}

bool dosFindFirst(const char* pattern, std::uint8_t mask, DosFind* f) {
    f->dirsOnly = false;
    return startFind(pattern, mask, f);
}

namespace {

bool startFind(const char* pattern, std::uint8_t mask, DosFind* f) {
    f->handle = nullptr;
    f->dirKnown = false;
    f->mask = mask;
    f->skippedFiles = 0;
    f->skippedDirs = 0;
    char drive[DOS_PATH_MAX], dir[DOS_PATH_MAX], name[DOS_PATH_MAX], ext[DOS_PATH_MAX];
    dosSplitPath(pattern, drive, dir, name, ext);
    if (!dosMergePath(f->pattern, sizeof f->pattern, "", "", name, ext)) return false;
    for (char* c = f->pattern; *c; ++c)
        *c = static_cast<char>(cp437Upper(static_cast<std::uint8_t>(*c)));
    char dosDir[DOS_PATH_MAX];
    if (!dosMergePath(dosDir, sizeof dosDir, drive, dir, "", "")) return false;
    if (!dosHostPath(dosDir, f->hostDir, sizeof f->hostDir - 1, DOS_LOOKUP_EXISTING)) return false;
    std::size_t n = std::strlen(f->hostDir);
    if (std::strcmp(f->hostDir, ".") == 0 && dir[0] == '\0')
        f->hostDir[0] = '\0';
    else if (f->hostDir[n - 1] != '/')
        std::strcpy(f->hostDir + n, "/");
    DIR* h = opendir(f->hostDir[0] ? f->hostDir : ".");
    if (!h) return false;
    f->handle = h;
    return dosFindNext(f);
}

}  // namespace

bool dosFindNext(DosFind* f) {
    auto* h = static_cast<DIR*>(f->handle);
    if (!h) return false;
    char dosName[DOS_PATH_MAX];
    while (dirent* e = readdir(h)) {
        if (dosNameFromHost(e->d_name, dosName, sizeof dosName)) {
            if (f->dirsOnly && e->d_type == DT_REG) continue;  // no directory, nothing to say
            for (char* c = dosName; *c; ++c)
                *c = static_cast<char>(cp437Upper(static_cast<std::uint8_t>(*c)));
            if (!dosMatchName(f->pattern, dosName)) continue;
            f->caseTwin = reachedInstead(f, e->d_name, dosName, f->takenName, sizeof f->takenName);
            if (describe(f, e->d_name, dosName, nullptr)) return true;
        } else {
            // Not visible from DOS; say so when the search would have reported it.
            lossyName(e->d_name, dosName, sizeof dosName);
            const char* reason = std::strchr(e->d_name, '\\') ? ": name holds a backslash"
                                                              : ": name outside code page 437";
            if (dosMatchName(f->pattern, dosName)) describe(f, e->d_name, nullptr, reason);
        }
    }
    dosFindClose(f);
    return false;
}

void dosFindClose(DosFind* f) {
    if (f->handle) closedir(static_cast<DIR*>(f->handle));
    f->handle = nullptr;
}
