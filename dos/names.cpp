// Mapping of DOS names to host paths: drive prefix, separators, CP437 to UTF-8, the
// case-insensitive lookup (through the directory cache of name_cache.cpp), lower-case creation,
// and the split and merge of DOS paths.
#include "dos/names.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "dos/host_names.h"

// Forgets the directories resolved lately (below, with the mapping).
void nameMapForget();

namespace {

bool isSep(char c) {
    return c == '/' || c == '\\';
}

// Bytes that n CP437 bytes take in UTF-8.
std::size_t utf8Length(const char* s, std::size_t n) {
    std::size_t len = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t cp = cp437ToUnicode(static_cast<std::uint8_t>(s[i]));
        len += cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
    }
    return len;
}

// A component that holds host bytes as typed: DOS_HOST_RUN and a text code page 437 cannot
// spell (never dots only, so that it can never climb a directory).
bool isHostRun(const char* comp) {
    return comp[0] == DOS_HOST_RUN && isHostRunText(comp + 1, std::strlen(comp + 1));
}

// A name whose extension is only its dot ("ARC.") means the file without an extension, as on
// DOS: the dot is dropped. Returns the new length; "." and ".." are not passed here.
std::size_t withoutEmptyExtension(char* comp, std::size_t n) {
    std::size_t kept = n;
    while (kept > 0 && comp[kept - 1] == '.') --kept;
    if (kept == 0) return n;  // only dots: not a name with an extension
    comp[kept] = '\0';
    return kept;
}

}  // namespace

void applyLowerCaseRule(char* comp, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        auto b = static_cast<std::uint8_t>(comp[i]);
        if (cp437Upper(b) != b) return;  // has a lower-case letter: kept as given
    }
    for (std::size_t i = 0; i < n; ++i)
        comp[i] = static_cast<char>(cp437Lower(static_cast<std::uint8_t>(comp[i])));
}

bool hostDirOf(const char* hostPath, char* dir, std::size_t cap, const char** last) {
    const char* slash = std::strrchr(hostPath, '/');
    const char* d = ".";
    std::size_t n = 1;
    if (slash) d = hostPath, n = slash == hostPath ? 1 : static_cast<std::size_t>(slash - hostPath);
    *last = slash ? slash + 1 : hostPath;
    if (n >= cap) return false;
    std::memcpy(dir, d, n);
    dir[n] = '\0';
    return true;
}

namespace {

// Maps the components of a DOS path (drive already dropped) into hostOut after its first o
// bytes (a directory already mapped, ending in '/', or nothing). With lookup set, components from
// index `from` on are matched on disk, each tried exactly first; with fromMissing the one at
// `from` is known not to exist in its exact spelling. Without lookup it only converts.
bool mapComponents(const char* p, char* hostOut, std::size_t o, std::size_t cap, std::size_t from,
                   bool lookup, bool fromMissing) {
    if (o == 0 && isSep(*p)) {
        if (cap < 2) return false;
        hostOut[o++] = '/';
        while (isSep(*p)) ++p;
    }
    hostOut[o] = '\0';
    bool missing = false;  // a component did not exist: nothing below it can
    char comp[COMPONENT_MAX], found[COMPONENT_MAX];
    for (std::size_t index = 0; *p; ++index) {
        const char* q = p;
        while (*q && !isSep(*q)) ++q;
        std::size_t n = static_cast<std::size_t>(q - p);
        if (n >= sizeof comp) return false;
        std::memcpy(comp, p, n);
        comp[n] = '\0';
        std::size_t start = o;
        if (isHostRun(comp)) {  // typed on the host, outside code page 437: exactly as typed
            if (start + n >= cap) return false;
            std::memcpy(hostOut + start, comp + 1, n);  // with the terminator
            o = start + n - 1;
            struct stat st;
            if (lookup && index >= from && !missing && lstat(hostOut, &st) != 0) missing = true;
            p = q;
            if (isSep(*p)) {
                while (isSep(*p)) ++p;
                if (o + 1 >= cap) return false;
                hostOut[o++] = '/';
                hostOut[o] = '\0';
            }
            continue;
        }
        bool dots = std::strcmp(comp, ".") == 0 || std::strcmp(comp, "..") == 0;
        if (!dots) n = withoutEmptyExtension(comp, n);
        if (start + utf8Length(comp, n) + 1 >= cap) return false;  // does not fit
        o += dosCp437ToUtf8(comp, n, hostOut + start, cap - start);
        if (lookup && !dots && index >= from) {
            struct stat st;
            bool exact = !missing && (index > from || !fromMissing) && lstat(hostOut, &st) == 0;
            if (!exact) {
                char dir[DOS_PATH_MAX];
                const char* last;
                bool hit = false;
                if (!missing && hostDirOf(hostOut, dir, sizeof dir, &last)) {
                    char key[COMPONENT_MAX];
                    for (std::size_t i = 0; i <= n; ++i)
                        key[i] = static_cast<char>(cp437Upper(static_cast<std::uint8_t>(comp[i])));
                    hit = lookupInDir(dir, key, found, sizeof found);
                }
                if (hit) {
                    std::size_t len = std::strlen(found);
                    if (start + len + 1 >= cap) return false;
                    std::memcpy(hostOut + start, found, len + 1);
                    o = start + len;
                } else {
                    missing = true;
                    applyLowerCaseRule(comp, n);
                    if (start + utf8Length(comp, n) + 1 >= cap) return false;
                    o = start + dosCp437ToUtf8(comp, n, hostOut + start, cap - start);
                }
            }
        }
        p = q;
        if (isSep(*p)) {
            while (isSep(*p)) ++p;
            if (o + 1 >= cap) return false;
            hostOut[o++] = '/';  // also keeps a trailing separator
            hostOut[o] = '\0';
        }
    }
    if (o == 0) {  // "" or "C:" names the current directory
        if (cap < 2) return false;
        hostOut[o++] = '.';
    }
    hostOut[o] = '\0';
    return true;
}

}  // namespace

namespace {

// Directories resolved lately, so that the paths of a tree walk are not looked up component by
// component again at every level: the DOS spelling (drive dropped, '/' between components, no
// trailing separator) and the host path found for it. The last slot is pinned: the directory
// the user typed for the program's own upper-cased form of a path (dosPreferTyped); it is
// taken before the exact spelling, the others after it.
constexpr int RESOLVED_DIRS = 8;
constexpr int PINNED = RESOLVED_DIRS;
struct ResolvedDir {
    char* dos;
    char* host;
};
ResolvedDir resolved[RESOLVED_DIRS + 1];
int nextResolved;

void forgetResolved(ResolvedDir* r) {
    std::free(r->dos);
    std::free(r->host);
    *r = ResolvedDir{};
}

void rememberResolved(ResolvedDir* r, const char* dos, std::size_t dosLen, const char* host,
                      std::size_t hostLen) {
    forgetResolved(r);
    r->dos = static_cast<char*>(std::malloc(dosLen + 1));
    r->host = static_cast<char*>(std::malloc(hostLen + 1));
    if (!r->dos || !r->host) {
        forgetResolved(r);
        return;
    }
    std::memcpy(r->dos, dos, dosLen);
    r->dos[dosLen] = '\0';
    std::memcpy(r->host, host, hostLen);
    r->host[hostLen] = '\0';
}

// The DOS path with '/' between its components; false when it does not fit.
bool normalised(const char* p, char* out, std::size_t cap) {
    std::size_t n = std::strlen(p);
    if (n >= cap) return false;
    for (std::size_t i = 0; i <= n; ++i) out[i] = isSep(p[i]) ? '/' : p[i];
    return true;
}

// The entry whose directory is the longest one that norm lies in, among [first, last).
ResolvedDir* resolvedFor(const char* norm, int first, int last) {
    ResolvedDir* best = nullptr;
    std::size_t bestLen = 0;
    for (int i = first; i < last; ++i) {
        const ResolvedDir& r = resolved[i];
        if (!r.dos) continue;
        std::size_t n = std::strlen(r.dos);
        if (n > bestLen && std::strncmp(norm, r.dos, n) == 0 && norm[n] == '/') {
            best = &resolved[i];
            bestLen = n;
        }
    }
    return best;
}

// Maps p below a resolved directory (still a directory on the host): its host path, then the
// rest of p looked up component by component. False when the entry no longer holds.
bool mapBelow(ResolvedDir* r, const char* p, char* hostOut, std::size_t cap, bool* fits) {
    struct stat st;
    std::size_t n = std::strlen(r->host);
    if (lstat(r->host, &st) != 0 || !S_ISDIR(st.st_mode)) {
        forgetResolved(r);
        return false;
    }
    *fits = n + 2 < cap;
    if (!*fits) return true;
    std::memcpy(hostOut, r->host, n);
    if (n == 0 || hostOut[n - 1] != '/') hostOut[n++] = '/';
    hostOut[n] = '\0';
    const char* rest = p + std::strlen(r->dos);
    while (isSep(*rest)) ++rest;
    *fits = mapComponents(rest, hostOut, n, cap, 0, true, false);
    return true;
}

// Remembers the directory of a path just resolved by lookup: norm and host both without their
// last component (or without their trailing separator), when it is a directory on the host.
void rememberDirOf(const char* norm, const char* host) {
    std::size_t dosLen = std::strlen(norm), hostLen = std::strlen(host);
    bool trailing = dosLen > 0 && norm[dosLen - 1] == '/';
    while (dosLen > 0 && norm[dosLen - 1] == '/') --dosLen;
    while (hostLen > 0 && host[hostLen - 1] == '/') --hostLen;
    if (!trailing) {
        while (dosLen > 0 && norm[dosLen - 1] != '/') --dosLen;
        while (hostLen > 0 && host[hostLen - 1] != '/') --hostLen;
        while (dosLen > 0 && norm[dosLen - 1] == '/') --dosLen;
        while (hostLen > 0 && host[hostLen - 1] == '/') --hostLen;
    }
    if (dosLen == 0 || hostLen == 0 || hostLen >= DOS_PATH_MAX) return;
    for (const ResolvedDir& r : resolved)
        if (r.dos && std::strlen(r.dos) == dosLen && std::strncmp(r.dos, norm, dosLen) == 0) return;
    char dir[DOS_PATH_MAX];
    std::memcpy(dir, host, hostLen);
    dir[hostLen] = '\0';
    struct stat st;
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return;
    rememberResolved(&resolved[nextResolved], norm, dosLen, dir, hostLen);
    nextResolved = (nextResolved + 1) % RESOLVED_DIRS;
}

}  // namespace

void nameMapForget() {
    for (int i = 0; i < RESOLVED_DIRS; ++i) forgetResolved(&resolved[i]);
}

bool dosHostPath(const char* dosName, char* hostOut, std::size_t cap, DosLookup how) {
    (void)how;  // both ways map alike: what exists is found, what does not is named for creation
    if (cap == 0) return false;
    const char* p = dosName;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
    char norm[DOS_PATH_MAX];
    const bool normal = normalised(p, norm, sizeof norm);
    bool fits = true;
    // The directory the user typed comes first, in the spelling typed.
    if (normal && resolved[PINNED].dos && resolvedFor(norm, PINNED, PINNED + 1) &&
        mapBelow(&resolved[PINNED], p, hostOut, cap, &fits))
        return fits;
    // The common case costs one call: the path exists exactly as spelt.
    if (!mapComponents(p, hostOut, 0, cap, 0, false, false)) return false;
    struct stat st;
    if (lstat(hostOut, &st) == 0) return true;
    // Then a directory resolved lately, for the next path below it.
    if (normal) {
        ResolvedDir* r = resolvedFor(norm, 0, RESOLVED_DIRS);
        if (r && mapBelow(r, p, hostOut, cap, &fits)) {
            if (fits) rememberDirOf(norm, hostOut);
            return fits;
        }
    }
    // Otherwise the deepest prefix that exists as spelt is kept, and the rest is looked up.
    std::size_t end = std::strlen(hostOut);
    if (end > 1 && hostOut[end - 1] == '/') --end;
    std::size_t slashes = 0, known = 0;
    for (std::size_t i = 1; i < end; ++i) slashes += hostOut[i] == '/';
    for (std::size_t i = end; i-- > 1;) {
        if (hostOut[i] != '/') continue;
        --slashes;  // separators before position i: the prefix holds slashes + 1 components
        hostOut[i] = '\0';
        bool exists = lstat(hostOut, &st) == 0;
        hostOut[i] = '/';
        if (exists) {
            known = slashes + 1;
            break;
        }
    }
    if (!mapComponents(p, hostOut, 0, cap, known, true, true)) return false;
    if (normal) rememberDirOf(norm, hostOut);
    return true;
}

bool dosHostPathAsSpelt(const char* dosName, char* hostOut, std::size_t cap) {
    if (cap == 0) return false;
    const char* p = dosName;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
    char norm[DOS_PATH_MAX];
    if (normalised(p, norm, sizeof norm) && resolved[PINNED].dos &&
        resolvedFor(norm, PINNED, PINNED + 1))
        return false;
    return mapComponents(p, hostOut, 0, cap, 0, false, false);
}

void dosPreferTyped(const char* typed, const char* dosForm) {
    forgetResolved(&resolved[PINNED]);
    const char* p = dosForm;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
    char norm[DOS_PATH_MAX], typedDir[DOS_PATH_MAX], host[DOS_PATH_MAX];
    if (!normalised(p, norm, sizeof norm)) return;
    char* last = std::strrchr(norm, '/');
    if (last == nullptr || last == norm) return;  // no directory, or the root
    *last = '\0';
    // The typed directory: as many bytes of the typed path up to its matching separator.
    std::size_t t = std::strlen(typed), sepAt = t;
    while (sepAt > 0 && !isSep(typed[sepAt - 1])) --sepAt;
    if (sepAt == 0 || sepAt >= sizeof typedDir) return;
    std::memcpy(typedDir, typed, sepAt);
    typedDir[sepAt] = '\0';
    struct stat st;
    if (!dosHostPath(typedDir, host, sizeof host, DOS_LOOKUP_EXISTING) || lstat(host, &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return;
    std::size_t h = std::strlen(host);
    while (h > 1 && host[h - 1] == '/') host[--h] = '\0';
    rememberResolved(&resolved[PINNED], norm, std::strlen(norm), host, h);
}

namespace {

// True when an existing component after the first `skip` components of the mapped path is a
// symbolic link.
bool linkAfter(const char* dosName, std::size_t skip) {
    char host[DOS_PATH_MAX];
    if (!dosHostPath(dosName, host, sizeof host, DOS_LOOKUP_EXISTING)) return false;
    std::size_t n = std::strlen(host), seen = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        if (i < n && host[i] != '/') continue;
        if (host[i - 1] == '/') continue;  // the root, or a trailing separator
        if (seen++ < skip) continue;
        char saved = host[i];
        host[i] = '\0';
        struct stat st;
        bool exists = lstat(host, &st) == 0;
        host[i] = saved;
        if (!exists) return false;
        if (S_ISLNK(st.st_mode)) return true;
    }
    return false;
}

}  // namespace

bool dosPathHasLink(const char* dosName) {
    return linkAfter(dosName, 0);
}

bool dosPathHasLinkBelow(const char* dosName, std::size_t keep) {
    const char* p = dosName;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
    std::size_t start = static_cast<std::size_t>(p - dosName), components = 0;
    for (std::size_t i = start; i < keep && dosName[i]; ++i) {  // components ending within keep
        char next = dosName[i + 1];
        if (!isSep(dosName[i]) && (isSep(next) || next == '\0')) ++components;
    }
    return linkAfter(dosName, components);
}

void dosSplitPath(const char* path, char* drive, char* dir, char* name, char* ext) {
    drive[0] = dir[0] = name[0] = ext[0] = '\0';
    const char* p = path;
    if (p[0] && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        drive[0] = p[0];
        drive[1] = ':';
        drive[2] = '\0';
        p += 2;
    }
    std::size_t n = std::strlen(p);
    if (n >= static_cast<std::size_t>(DOS_PATH_MAX)) n = DOS_PATH_MAX - 1;  // part buffers' room
    std::size_t lastSep = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (isSep(p[i])) lastSep = i + 1;
    std::memcpy(dir, p, lastSep);
    dir[lastSep] = '\0';
    const char* base = p + lastSep;
    std::size_t baseLen = n - lastSep, dot = baseLen;
    for (std::size_t i = 0; i < baseLen; ++i)
        if (base[i] == '.') dot = i;
    std::memcpy(name, base, dot);
    name[dot] = '\0';
    std::memcpy(ext, base + dot, baseLen - dot);
    ext[baseLen - dot] = '\0';
}

bool dosMergePath(char* out, std::size_t cap, const char* drive, const char* dir, const char* name,
                  const char* ext) {
    const char* parts[4] = {drive, dir, name, ext};
    std::size_t o = 0;
    for (const char* s : parts) {
        std::size_t n = s ? std::strlen(s) : 0;
        if (o + n >= cap) return false;
        std::memcpy(out + o, s, n);
        o += n;
    }
    if (cap == 0) return false;
    out[o] = '\0';
    return true;
}
