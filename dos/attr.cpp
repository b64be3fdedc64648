// DOS attribute bytes and DOS packed times of host files. Read-only and directory come from
// the mode; hidden, system and archive live in the extended attribute user.tuk.dosattr together
// with the modification time they were recorded at. Owns no state.
#include "dos/attr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dos/dir.h"
#include "dos/file.h"
#include "dos/host_names.h"
#include "dos/limits.h"
#include "dos/names.h"

namespace {

constexpr const char* XATTR_NAME = "user.tuk.dosattr";
// Value of the extended attribute: the attribute byte, then the modification time when it was
// written (seconds as little-endian int64, nanoseconds as little-endian int32).
constexpr std::size_t XATTR_SIZE = 1 + 8 + 4;
// The bits that only the extended attribute can keep.
constexpr std::uint8_t STORED_BITS = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE;

// Earliest and latest DOS dates and times (1980-01-01 0:00:00 and 2107-12-31 23:59:58).
constexpr std::uint16_t FIRST_DATE = (0 << 9) | (1 << 5) | 1;
constexpr std::uint16_t LAST_DATE = (127 << 9) | (12 << 5) | 31;
constexpr std::uint16_t LAST_TIME = (23 << 11) | (59 << 5) | 29;

struct Recorded {
    std::uint8_t bits;
    std::int64_t sec;
    std::int32_t nsec;
};

void encode(unsigned char* v, std::uint8_t bits, const timespec& t) {
    v[0] = bits;
    auto sec = static_cast<std::uint64_t>(t.tv_sec);
    for (int i = 0; i < 8; ++i) v[1 + i] = static_cast<unsigned char>(sec >> (8 * i));
    auto nsec = static_cast<std::uint32_t>(t.tv_nsec);
    for (int i = 0; i < 4; ++i) v[9 + i] = static_cast<unsigned char>(nsec >> (8 * i));
}

// Reads the recorded bits of the file named host, or of the one open as fd when host is
// nullptr; false when there are none (or the value is not ours).
bool readRecorded(const char* host, Recorded* r, int fd = -1) {
    unsigned char v[XATTR_SIZE + 1];
    ssize_t n =
        host ? getxattr(host, XATTR_NAME, v, sizeof v) : fgetxattr(fd, XATTR_NAME, v, sizeof v);
    if (n != static_cast<ssize_t>(XATTR_SIZE)) return false;
    std::uint64_t sec = 0;
    std::uint32_t nsec = 0;
    for (int i = 7; i >= 0; --i) sec = (sec << 8) | v[1 + i];
    for (int i = 3; i >= 0; --i) nsec = (nsec << 8) | v[9 + i];
    r->bits = v[0];
    r->sec = static_cast<std::int64_t>(sec);
    r->nsec = static_cast<std::int32_t>(nsec);
    return true;
}

bool noXattrSupport(int err) {
    return err == ENOTSUP || err == EOPNOTSUPP;
}

const char* baseOf(const char* host) {
    const char* s = std::strrchr(host, '/');
    return s ? s + 1 : host;
}

// The stored bits a file shows without our extended attribute.
std::uint8_t defaultBits(const struct stat& st, const char* baseName) {
    std::uint8_t bits = S_ISDIR(st.st_mode) ? 0 : DOS_ATTR_ARCHIVE;
    bool dots = std::strcmp(baseName, ".") == 0 || std::strcmp(baseName, "..") == 0;
    if (baseName[0] == '.' && !dots) bits |= DOS_ATTR_HIDDEN;
    return bits;
}

// Runs a change of the extended attribute, giving the owner write access for it when the file
// is read-only (the kernel asks for write access to change user attributes).
bool withWriteAccess(const char* host, const struct stat& st, bool remove, const unsigned char* v) {
    bool lent = !(st.st_mode & S_IWUSR);
    if (lent && chmod(host, (st.st_mode & 07777) | S_IWUSR) != 0) return false;
    int rc = remove ? removexattr(host, XATTR_NAME) : setxattr(host, XATTR_NAME, v, XATTR_SIZE, 0);
    int err = errno;
    if (lent) chmod(host, st.st_mode & 07777);
    if (rc == 0 || (remove && err == ENODATA) || noXattrSupport(err)) return true;
    errno = err;
    return false;
}

}  // namespace

namespace {

// The attribute byte of the file named hostPath, or open as fd when hostPath is nullptr.
std::uint8_t attrOf(const char* hostPath, int fd, const struct stat* st, const char* baseName) {
    std::uint8_t attr = 0;
    if (S_ISDIR(st->st_mode)) attr |= DOS_ATTR_DIRECTORY;
    if (!(st->st_mode & S_IWUSR)) attr |= DOS_ATTR_READONLY;
    Recorded r;
    if (readRecorded(hostPath, &r, fd)) {
        attr |= r.bits & STORED_BITS;
        if (!S_ISDIR(st->st_mode) && (r.sec != st->st_mtim.tv_sec || r.nsec != st->st_mtim.tv_nsec))
            attr |= DOS_ATTR_ARCHIVE;  // written since the bits were recorded
    } else {
        attr |= defaultBits(*st, baseName);
    }
    return attr;
}

}  // namespace

std::uint8_t attrFromHost(const char* hostPath, const struct stat* st, const char* baseName) {
    return attrOf(hostPath, -1, st, baseName);
}

std::uint8_t attrFromHostFd(int fd, const struct stat* st, const char* baseName) {
    return attrOf(nullptr, fd, st, baseName);
}

bool dosGetAttr(const char* name, std::uint8_t* attributes) {
    char host[DOS_PATH_MAX];
    struct stat st;
    if (!dosHostPath(name, host, sizeof host, DOS_LOOKUP_EXISTING) || stat(host, &st) != 0)
        return false;
    *attributes = attrFromHost(host, &st, baseOf(host));
    return true;
}

bool dosSetAttr(const char* name, std::uint8_t attributes) {
    char host[DOS_PATH_MAX];
    struct stat st;
    if (!dosHostPath(name, host, sizeof host, DOS_LOOKUP_EXISTING) || stat(host, &st) != 0)
        return false;
    std::uint8_t bits = attributes & STORED_BITS;
    // Attributes equal to what the file shows without a record need none.
    bool remove = bits == defaultBits(st, baseOf(host));
    unsigned char v[XATTR_SIZE];
    encode(v, bits, st.st_mtim);
    bool recorded = getxattr(host, XATTR_NAME, nullptr, 0) >= 0;
    if ((recorded || !remove) && !withWriteAccess(host, st, remove, v)) return false;
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & DOS_ATTR_READONLY) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
    return mode == (st.st_mode & 07777) || chmod(host, mode) == 0;
}

bool hostSetInfoFd(int fd, const char* baseName, std::uint16_t time, std::uint16_t date,
                   std::uint8_t attributes, struct stat* described) {
    struct stat& st = *described;
    if (fstat(fd, &st) != 0) {
        st.st_ino = 0;
        return false;
    }
    if (!S_ISREG(st.st_mode)) return false;
    timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(dosTimeToHost(time, date));
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    if (futimens(fd, ts) != 0) return false;
    // The record goes on before the mode may take write access away (the kernel asks for it to
    // change user attributes); it holds the time just set, so the file reads as not written.
    std::uint8_t bits = attributes & STORED_BITS;
    if (bits != defaultBits(st, baseName)) {
        unsigned char v[XATTR_SIZE];
        encode(v, bits, ts[1]);
        if (fsetxattr(fd, XATTR_NAME, v, XATTR_SIZE, 0) != 0 && !noXattrSupport(errno))
            return false;
    }
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & DOS_ATTR_READONLY) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
    return mode == (st.st_mode & 07777) || fchmod(fd, mode) == 0;
}

#if !defined(TUK_DOS_SMALL)
namespace {

// Conversions of DOS times made lately, by their packed time and date: the C library reads the
// time zone file again at every conversion, and the files of one archive share few times. The
// table holds for one setting of TZ (none is kept for a value longer than TZ_ROOM).
constexpr int TIME_SLOTS = 64;
constexpr std::size_t TZ_ROOM = 64;
struct TimeSlot {
    bool used;
    std::uint32_t key;  // date << 16 | time
    std::int64_t seconds;
};
TimeSlot timeSlots[TIME_SLOTS];
bool slotsValid;     // the table holds for the setting below
bool slotsHaveZone;  // TZ was set
char slotsZone[TZ_ROOM];

// The slot for the packed value, or nullptr when the table cannot be used under this TZ.
TimeSlot* timeSlotFor(std::uint32_t key) {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr && std::strlen(tz) >= TZ_ROOM) return nullptr;
    if (!slotsValid || slotsHaveZone != (tz != nullptr) ||
        (tz != nullptr && std::strcmp(tz, slotsZone) != 0)) {
        std::memset(timeSlots, 0, sizeof timeSlots);
        slotsHaveZone = tz != nullptr;
        std::strcpy(slotsZone, tz != nullptr ? tz : "");
        slotsValid = true;
    }
    return &timeSlots[(key ^ key >> 13) % TIME_SLOTS];
}

}  // namespace
#endif

std::int64_t dosTimeToHost(std::uint16_t time, std::uint16_t date) {
#if !defined(TUK_DOS_SMALL)
    const std::uint32_t key = static_cast<std::uint32_t>(date) << 16 | time;
    TimeSlot* slot = timeSlotFor(key);
    if (slot && slot->used && slot->key == key) return slot->seconds;
#endif
    tm t{};
    t.tm_sec = (time & 0x1F) * 2;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_hour = time >> 11;
    t.tm_mday = date & 0x1F;
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_year = (date >> 9) + 80;
    t.tm_isdst = -1;
    const auto seconds = static_cast<std::int64_t>(mktime(&t));
#if !defined(TUK_DOS_SMALL)
    if (slot) *slot = TimeSlot{true, key, seconds};
#endif
    return seconds;
}

void dosTimeFromHost(std::int64_t seconds, std::uint16_t* time, std::uint16_t* date) {
    time_t s = static_cast<time_t>(seconds);
    tm t{};
    if (!localtime_r(&s, &t) || t.tm_year < 80) {
        *time = 0;
        *date = FIRST_DATE;
        return;
    }
    if (t.tm_year > 207) {
        *time = LAST_TIME;
        *date = LAST_DATE;
        return;
    }
    *time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    *date = static_cast<std::uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

bool dosGetTime(const char* name, std::uint16_t* time, std::uint16_t* date) {
    char host[DOS_PATH_MAX];
    if (!dosHostPath(name, host, sizeof host, DOS_LOOKUP_EXISTING)) return false;
    int fd = open(host, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // like DOS: the file must open
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    close(fd);
    if (!ok) return false;
    dosTimeFromHost(st.st_mtim.tv_sec, time, date);
    return true;
}

bool dosSetTime(const char* name, std::uint16_t time, std::uint16_t date) {
    char host[DOS_PATH_MAX];
    struct stat st;
    if (!dosHostPath(name, host, sizeof host, DOS_LOOKUP_EXISTING) || stat(host, &st) != 0 ||
        S_ISDIR(st.st_mode))
        return false;
    timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(dosTimeToHost(time, date));
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, host, ts, 0) != 0) return false;
    Recorded r;
    if (!readRecorded(host, &r)) return true;
    // Our own change of the time is no write: the recorded time follows it.
    bool wasWritten = r.sec != st.st_mtim.tv_sec || r.nsec != st.st_mtim.tv_nsec;
    unsigned char v[XATTR_SIZE];
    encode(v, static_cast<std::uint8_t>(r.bits | (wasWritten ? DOS_ATTR_ARCHIVE : 0)), ts[1]);
    return withWriteAccess(host, st, false, v);
}

DosFile* dosOpenDescribed(const char* name, DosFileFacts* facts) {
    // A name that exists as spelt opens at once, as its mapping would take that spelling.
    char host[DOS_PATH_MAX];
    int fd = -1;
    if (dosHostPathAsSpelt(name, host, sizeof host)) fd = open(host, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (!dosHostPath(name, host, sizeof host, DOS_LOOKUP_EXISTING)) return nullptr;
        fd = open(host, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // DOS opens no directories
        close(fd);
        errno = EISDIR;
        return nullptr;
    }
    DosFile* f = hostFileFromFd(fd, DOS_READ_BIN);
    if (!f) {
        close(fd);
        return nullptr;
    }
    facts->length = st.st_size;
    facts->attributes = attrFromHostFd(fd, &st, baseOf(host));
    dosTimeFromHost(st.st_mtim.tv_sec, &facts->time, &facts->date);
    return f;
}
