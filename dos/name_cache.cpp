// The directory cache behind the case-insensitive lookup: the listings of the directories a run
// works in, found by the directories' identity (device and inode), each a hash table from
// upper-cased CP437 names to host names. Owns every cached listing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dos/host_names.h"
#include "dos/names.h"

namespace {

// Bounds of the cache: past either the whole cache is dropped and filled again. No directory is
// pushed out by the others a run alternates among below them, so each is read once, and the
// search of the identities (a short scan of plain records) stays cheap next to the system calls
// of one file; memory stays bounded.
constexpr std::uint32_t MAX_DIRS = 1024;
constexpr std::size_t MAX_BYTES = std::size_t{64} << 20;
constexpr std::uint32_t NONE = 0xFFFFFFFFu;

struct CacheEntry {
    std::uint32_t hash;
    std::uint32_t key;   // pool offset of the upper-cased CP437 name
    std::uint32_t host;  // pool offset of the host name
    bool gone;           // removed by the layer; kept so that directory order stays intact
};

// One remembered directory: its identity, its modification time when read, and a hash table
// from upper-cased CP437 names to host names. Entries keep directory order, so the first match
// wins. A directory that could not be read has loaded false.
struct DirCache {
    dev_t dev;
    ino_t ino;
    timespec mtime;
    bool loaded;
    // The layer made a name in the directory when its listing was current, by this time: a
    // modification time not later is that change, and the listing stays current.
    bool ownChange;
    timespec ownChangeBy;
    CacheEntry* entries;
    std::uint32_t count, entriesCap;
    std::uint32_t* slots;  // entry index + 1, 0 = empty; slotCount is a power of two
    std::uint32_t slotCount;
    char* pool;
    std::uint32_t poolLen, poolCap;
};

DirCache* dirs;  // dirCount used of dirCap
std::uint32_t dirCount, dirCap;
std::size_t cachedBytes;  // memory held by the listings

std::uint32_t hashOf(const char* s) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h;
}

std::size_t bytesOf(const DirCache* d) {
    return d->entriesCap * sizeof(CacheEntry) + d->slotCount * sizeof(std::uint32_t) + d->poolCap;
}

// Empties a listing; the directory keeps its place in the cache.
void clearDir(DirCache* d) {
    cachedBytes -= bytesOf(d);
    std::free(d->entries);
    std::free(d->slots);
    std::free(d->pool);
    d->entries = nullptr;
    d->slots = nullptr;
    d->pool = nullptr;
    d->count = d->entriesCap = d->slotCount = d->poolLen = d->poolCap = 0;
    d->loaded = false;
}

std::uint32_t poolAdd(DirCache* d, const char* s) {
    std::uint32_t n = static_cast<std::uint32_t>(std::strlen(s)) + 1;
    if (d->poolLen + n > d->poolCap) {
        std::uint32_t cap = d->poolCap ? d->poolCap : 4096;
        while (d->poolLen + n > cap) cap *= 2;
        char* p = static_cast<char*>(std::realloc(d->pool, cap));
        if (!p) return NONE;
        cachedBytes += cap - d->poolCap;
        d->pool = p;
        d->poolCap = cap;
    }
    std::memcpy(d->pool + d->poolLen, s, n);
    d->poolLen += n;
    return d->poolLen - n;
}

void slotInsert(DirCache* d, std::uint32_t index) {
    std::uint32_t mask = d->slotCount - 1;
    std::uint32_t i = d->entries[index].hash & mask;
    while (d->slots[i]) i = (i + 1) & mask;
    d->slots[i] = index + 1;
}

// Adds a host name under its upper-cased CP437 key; false when memory runs out.
bool addName(DirCache* d, const char* key, const char* host) {
    if (d->count == d->entriesCap) {
        std::uint32_t cap = d->entriesCap ? d->entriesCap * 2 : 64;
        auto* e = static_cast<CacheEntry*>(std::realloc(d->entries, cap * sizeof(CacheEntry)));
        if (!e) return false;
        cachedBytes += (cap - d->entriesCap) * sizeof(CacheEntry);
        d->entries = e;
        d->entriesCap = cap;
    }
    if ((d->count + 1) * 2 > d->slotCount) {  // keep the table at most half full
        std::uint32_t n = d->slotCount ? d->slotCount * 2 : 128;
        auto* s = static_cast<std::uint32_t*>(std::calloc(n, sizeof(std::uint32_t)));
        if (!s) return false;
        std::free(d->slots);
        cachedBytes += (n - d->slotCount) * sizeof(std::uint32_t);
        d->slots = s;
        d->slotCount = n;
        for (std::uint32_t i = 0; i < d->count; ++i) slotInsert(d, i);  // directory order kept
    }
    std::uint32_t k = poolAdd(d, key), h = poolAdd(d, host);
    if (k == NONE || h == NONE) return false;
    d->entries[d->count] = CacheEntry{hashOf(key), k, h, false};
    slotInsert(d, d->count++);
    return true;
}

// The upper-cased CP437 form of a host name; false when it cannot be seen from DOS.
bool keyOfHost(const char* host, char* key, std::size_t cap) {
    if (!dosNameFromHost(host, key, cap)) return false;
    for (char* k = key; *k; ++k) *k = static_cast<char>(cp437Upper(static_cast<std::uint8_t>(*k)));
    return true;
}

bool sameStamp(const DirCache* d, const struct stat& st) {
    return d->loaded && d->mtime.tv_sec == st.st_mtim.tv_sec &&
           d->mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// True when the listing is current for the directory's stat result st, taking the stamp of the
// layer's own last change from it where that is all that changed.
bool currentFor(DirCache* d, const struct stat& st) {
    if (sameStamp(d, st)) return true;
#if defined(TUK_DOS_SMALL)
    return false;  // the stub makes no name through nameCacheMadeAt
#else
    const timespec& t = st.st_mtim;
    const timespec& by = d->ownChangeBy;
    if (!d->loaded || !d->ownChange ||
        (t.tv_sec > by.tv_sec || (t.tv_sec == by.tv_sec && t.tv_nsec > by.tv_nsec)))
        return false;
    d->mtime = t;
    d->ownChange = false;
    return true;
#endif
}

// The cached directory with this identity, or nullptr.
DirCache* findDir(const struct stat& st) {
    for (std::uint32_t i = 0; i < dirCount; ++i)
        if (dirs[i].ino == st.st_ino && dirs[i].dev == st.st_dev) return &dirs[i];
    return nullptr;
}

// A place for the directory with this identity: found, or added (the whole cache is dropped
// first when it is full). nullptr when memory runs out.
DirCache* placeOf(const struct stat& st) {
    if (DirCache* d = findDir(st)) return d;
    if (dirCount >= MAX_DIRS || cachedBytes >= MAX_BYTES) dosForgetNameCache();
    if (dirCount == dirCap) {
        std::uint32_t cap = dirCap ? dirCap * 2 : 16;
        auto* p = static_cast<DirCache*>(std::realloc(dirs, cap * sizeof(DirCache)));
        if (!p) return nullptr;
        dirs = p;
        dirCap = cap;
    }
    DirCache* d = &dirs[dirCount];
    *d = DirCache{};
    d->dev = st.st_dev;
    d->ino = st.st_ino;
    ++dirCount;
    return d;
}

// Reads the listing of the directory open as fd into d (which must match its identity, taken
// with fstat before the read); false when it cannot be read, memory runs out or the directory
// changed identity. The records come straight from the kernel (struct linux_dirent64: the
// record length at byte 16, the name at byte 19), which spares the C library's directory
// streams.
bool readListing(DirCache* d, int fd) {
    clearDir(d);
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != d->dev || st.st_ino != d->ino) return false;
    d->mtime = st.st_mtim;
    d->ownChange = false;
    char key[COMPONENT_MAX];
    alignas(8) char records[8192];
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, records, sizeof records);
        if (n == 0) break;
        if (n < 0) {
            clearDir(d);
            return false;
        }
        for (long at = 0; at < n;) {
            const char* record = records + at;
            std::uint16_t length;
            std::memcpy(&length, record + 16, sizeof length);
            at += length;
            const char* name = record + 19;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            if (keyOfHost(name, key, sizeof key) && !addName(d, key, name)) {
                clearDir(d);
                return false;
            }
        }
    }
    d->loaded = true;
    return true;
}

// Searches a loaded listing; copies the first matching host name.
bool searchDir(const DirCache* d, const char* key, char* hostName, std::size_t cap) {
    if (!d->loaded || d->count == 0) return false;
    std::uint32_t h = hashOf(key), mask = d->slotCount - 1;
    for (std::uint32_t i = h & mask; d->slots[i]; i = (i + 1) & mask) {
        const CacheEntry& e = d->entries[d->slots[i] - 1];
        if (e.gone || e.hash != h || std::strcmp(d->pool + e.key, key) != 0) continue;
        const char* host = d->pool + e.host;
        if (std::strlen(host) >= cap) return false;
        std::strcpy(hostName, host);
        return true;
    }
    return false;
}

// Notes a change the layer made in the directory whose identity after the change is st.
void noteChange(const struct stat& st, const char* added, const char* removed) {
    DirCache* d = findDir(st);
    if (!d || !d->loaded) return;
    char key[COMPONENT_MAX];
    if (added && keyOfHost(added, key, sizeof key) && !addName(d, key, added)) {
        clearDir(d);
        return;
    }
    if (removed && keyOfHost(removed, key, sizeof key) && d->slotCount > 0) {
        std::uint32_t h = hashOf(key), mask = d->slotCount - 1;
        for (std::uint32_t i = h & mask; d->slots[i]; i = (i + 1) & mask) {
            CacheEntry& e = d->entries[d->slots[i] - 1];
            if (e.hash == h && std::strcmp(d->pool + e.host, removed) == 0) e.gone = true;
        }
    }
    d->mtime = st.st_mtim;
    d->ownChange = false;
}

void noteChangeByPath(const char* hostPath, bool added) {
    char dir[DOS_PATH_MAX];
    const char* last;
    struct stat st;
    if (!hostDirOf(hostPath, dir, sizeof dir, &last) || stat(dir, &st) != 0) return;
    noteChange(st, added ? last : nullptr, added ? nullptr : last);
}

}  // namespace

bool lookupInDir(const char* dir, const char* key, char* hostName, std::size_t cap) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool found = lookupAt(fd, key, hostName, cap);
    close(fd);
    return found;
}

bool lookupAt(int dirFd, const char* key, char* hostName, std::size_t cap) {
    struct stat st;
    if (fstat(dirFd, &st) != 0) return false;
    return lookupAtStat(dirFd, &st, key, hostName, cap);
}

namespace {

// The listing of the directory open as dirFd whose stat result is st, read again when it is not
// current; nullptr when it cannot be read.
DirCache* currentListing(int dirFd, const struct stat& st) {
    DirCache* d = placeOf(st);
    if (!d) return nullptr;
    if (!currentFor(d, st)) {
        // A descriptor of its own, so that the listing starts at the beginning.
        int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        bool ok = readListing(d, fd);
        close(fd);
        if (!ok) return nullptr;
    }
    return d;
}

}  // namespace

bool lookupAtStat(int dirFd, const struct stat* dirSt, const char* key, char* hostName,
                  std::size_t cap) {
    const DirCache* d = currentListing(dirFd, *dirSt);
    return d != nullptr && searchDir(d, key, hostName, cap);
}

int lookupSpellingAtStat(int dirFd, const struct stat* dirSt, const char* key, const char* exact,
                         char* hostName, std::size_t cap) {
    const DirCache* d = currentListing(dirFd, *dirSt);
    if (d == nullptr) return -1;
    if (d->count == 0) return 0;
    const char* taken = nullptr;
    std::uint32_t h = hashOf(key), mask = d->slotCount - 1;
    for (std::uint32_t i = h & mask; d->slots[i]; i = (i + 1) & mask) {
        const CacheEntry& e = d->entries[d->slots[i] - 1];
        if (e.gone || e.hash != h || std::strcmp(d->pool + e.key, key) != 0) continue;
        const char* host = d->pool + e.host;
        if (std::strcmp(host, exact) == 0) {
            taken = host;
            break;
        }
        if (taken == nullptr) taken = host;
    }
    if (taken == nullptr) return 0;
    if (std::strlen(taken) >= cap) return -1;
    std::strcpy(hostName, taken);
    return 1;
}

void nameCacheAdded(const char* hostPath) {
    noteChangeByPath(hostPath, true);
}

void nameCacheRemoved(const char* hostPath) {
    nameMapForget();  // a directory the mapping resolved lately may be the one that went
    noteChangeByPath(hostPath, false);
}

void nameCacheChangedAt(int dirFd, const char* added) {
    struct stat st;
    if (fstat(dirFd, &st) == 0) noteChange(st, added, nullptr);
}

void nameCacheMadeAt(int dirFd, const struct stat* before, const char* added) {
    DirCache* d = findDir(*before);
    if (d == nullptr || !d->loaded) return;  // nothing is known of it
    if (!sameStamp(d, *before)) return nameCacheChangedAt(dirFd, added);
    char key[COMPONENT_MAX];
    if (keyOfHost(added, key, sizeof key) && !addName(d, key, added)) {
        clearDir(d);
        return;
    }
    clock_gettime(CLOCK_REALTIME, &d->ownChangeBy);
    d->ownChange = true;
}

void nameCacheRemovedAt(int dirFd, const char* removed) {
    struct stat st;
    if (fstat(dirFd, &st) == 0) noteChange(st, nullptr, removed);
}

void dosForgetNameCache() {
    for (std::uint32_t i = 0; i < dirCount; ++i) clearDir(&dirs[i]);
    std::free(dirs);
    dirs = nullptr;
    dirCount = dirCap = 0;
    cachedBytes = 0;
    nameMapForget();
}
