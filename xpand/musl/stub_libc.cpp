// The few C library services of the static stub, small enough for its size limit: memory from
// a fixed arena instead of a general allocator, the character set from the locale variables,
// local time from the system's zone file, and plain system calls for stat, utimensat and
// fchmod.
// Linked only into the stub built against musl, where these take the place of the library's.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {

// ---- memory -----------------------------------------------------------------------------------

// The stub needs a few stream buffers and the host layer's directory lists; all of it lives in
// this arena (zero pages until used). Freeing the newest block gives its room back, which is how
// the stub's open/close pairs use memory; older blocks stay until the program ends.
constexpr std::size_t ARENA_SIZE = 16u << 20;
constexpr std::size_t ALIGN = 16;
alignas(ALIGN) unsigned char arena[ARENA_SIZE];
std::size_t arenaUsed = 0;

// Each block is preceded by ALIGN bytes that hold its size.
std::size_t& sizeOf(void* p) {
    return *reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(p) - ALIGN);
}

bool isNewest(void* p) {
    return static_cast<unsigned char*>(p) + sizeOf(p) == arena + arenaUsed;
}

std::size_t rounded(std::size_t n) {
    return (n + ALIGN - 1) & ~(ALIGN - 1);
}

// True when text holds word (the library's strstr is large for what it does here).
bool holds(const char* text, const char* word) {
    for (; *text != '\0'; ++text) {
        std::size_t i = 0;
        while (word[i] != '\0' && text[i] == word[i]) ++i;
        if (word[i] == '\0') return true;
    }
    return false;
}

// ---- local time -------------------------------------------------------------------------------

// The zone file (TZif) as read, its transitions and types; a zone without a file is UTC.
constexpr std::size_t ZONE_FILE_MAX = 1u << 16;
unsigned char zone[ZONE_FILE_MAX];
bool zoneLoaded = false;
const unsigned char* transitionTimes = nullptr;  // count entries of timeSize bytes, big-endian
const unsigned char* transitionTypes = nullptr;
const unsigned char* types = nullptr;  // 6 bytes each: UTC offset (i32), isdst, name index
std::uint32_t transitionCount = 0, typeCount = 0, timeSize = 4;

// A rule for the times after the last transition, from the file's footer (a POSIX TZ string of
// the "Mm.w.d" form); without one the last transition's type holds on.
struct Rule {
    bool present;
    std::int32_t stdOffset, dstOffset;  // seconds east of UTC
    int month[2], week[2], weekday[2];  // start of daylight time, end of it
    std::int32_t at[2];                 // local time of day of each change, seconds
};
Rule rule{};

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::int64_t timeAt(std::uint32_t i) {
    const unsigned char* p = transitionTimes + i * timeSize;
    if (timeSize == 4) return static_cast<std::int32_t>(be32(p));
    return static_cast<std::int64_t>(std::uint64_t{be32(p)} << 32 | be32(p + 4));
}

std::int32_t offsetOfType(std::uint32_t type) {
    return type < typeCount ? static_cast<std::int32_t>(be32(types + 6 * type)) : 0;
}

// Reads a number of up to two digits (or more) at *s.
int number(const char** s) {
    int v = 0;
    while (**s >= '0' && **s <= '9') v = v * 10 + *(*s)++ - '0';
    return v;
}

// [+-]hh[:mm[:ss]] as seconds.
std::int32_t clockTime(const char** s) {
    int sign = 1;
    if (**s == '+' || **s == '-') sign = *(*s)++ == '-' ? -1 : 1;
    std::int32_t v = number(s) * 3600;
    if (**s == ':') ++*s, v += number(s) * 60;
    if (**s == ':') ++*s, v += number(s);
    return sign * v;
}

void skipName(const char** s) {
    if (**s == '<') {
        while (**s && *(*s)++ != '>') {
        }
    } else {
        while ((**s >= 'A' && **s <= 'Z') || (**s >= 'a' && **s <= 'z')) ++*s;
    }
}

// "STDoffset[DST[offset],Mm.w.d[/time],Mm.w.d[/time]]"; anything else leaves no rule.
void parseRule(const char* s) {
    Rule r{};
    skipName(&s);
    r.stdOffset = -clockTime(&s);
    if (*s == '\0' || *s == '\n') return;
    skipName(&s);
    r.dstOffset = (*s == ',' || *s == '\0') ? r.stdOffset + 3600 : -clockTime(&s);
    for (int i = 0; i < 2; ++i) {
        if (s[0] != ',' || s[1] != 'M') return;
        s += 2;
        r.month[i] = number(&s);
        if (*s++ != '.') return;
        r.week[i] = number(&s);
        if (*s++ != '.') return;
        r.weekday[i] = number(&s);
        r.at[i] = 7200;
        if (*s == '/') ++s, r.at[i] = clockTime(&s);
    }
    r.present = r.month[0] >= 1 && r.month[0] <= 12 && r.month[1] >= 1 && r.month[1] <= 12;
    rule = r;
}

// Days from 1970-01-01 to the given date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// UTC second of change i of the rule in year y.
std::int64_t changeAt(int i, std::int64_t y) {
    static const unsigned char DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int m = rule.month[i];
    const std::int64_t first = daysFromCivil(y, m, 1);
    const int weekdayOfFirst = static_cast<int>(((first + 4) % 7 + 7) % 7);
    int day = 1 + (rule.weekday[i] - weekdayOfFirst + 7) % 7 + (rule.week[i] - 1) * 7;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int monthDays = DAYS[m - 1] + (m == 2 && leap);
    while (day > monthDays) day -= 7;
    // The start is given in standard time, the end in daylight time.
    const std::int32_t before = i == 0 ? rule.stdOffset : rule.dstOffset;
    return (first + day - 1) * 86400 + rule.at[i] - before;
}

std::int32_t ruleOffset(std::int64_t t) {
    // The year of t: estimated with a mean year of 365.2425 days, then made exact.
    std::int64_t year = 1970 + (t + rule.stdOffset) / 31556952;
    while (daysFromCivil(year, 1, 1) * 86400 > t + rule.stdOffset) --year;
    while (daysFromCivil(year + 1, 1, 1) * 86400 <= t + rule.stdOffset) ++year;
    const std::int64_t start = changeAt(0, year), end = changeAt(1, year);
    const bool dst = start < end ? (t >= start && t < end) : !(t >= end && t < start);
    return dst ? rule.dstOffset : rule.stdOffset;
}

// The zone file named by TZ (":name", "name" or a path), else /etc/localtime. A TZ that is a
// POSIX string without a file gives its rule alone.
void loadZone() {
    zoneLoaded = true;
    const char* tz = getenv("TZ");
    char path[4096];
    if (tz == nullptr) {
        strcpy(path, "/etc/localtime");
    } else {
        if (*tz == ':') ++tz;
        if (*tz == '\0') return;  // UTC
        if (*tz == '/') {
            if (strlen(tz) >= sizeof path) return;
            strcpy(path, tz);
        } else {
            const char* base = "/usr/share/zoneinfo/";
            if (strlen(base) + strlen(tz) >= sizeof path || holds(tz, "..")) return;
            strcpy(path, base);
            strcat(path, tz);
        }
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    std::size_t n = 0;
    if (fd >= 0) {
        ssize_t got;
        while (n < sizeof zone && (got = read(fd, zone + n, sizeof zone - n)) > 0)
            n += static_cast<std::size_t>(got);
        close(fd);
    }
    if (n < 44 || memcmp(zone, "TZif", 4) != 0) {
        if (tz != nullptr) parseRule(tz);
        return;
    }
    // Version 2 and later repeat the data with 64-bit times after the first block.
    const unsigned char* h = zone;
    std::size_t blockSize = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const std::uint32_t isut = be32(h + 20), isstd = be32(h + 24), leap = be32(h + 28);
        const std::uint32_t times = be32(h + 32), typesN = be32(h + 36), chars = be32(h + 40);
        const std::size_t size = pass == 0 ? 4 : 8;
        blockSize = times * size + times + typesN * 6 + chars + leap * (size + 4) + isstd + isut;
        if (static_cast<std::size_t>(h - zone) + 44 + blockSize > n) return;
        transitionTimes = h + 44;
        transitionTypes = transitionTimes + times * size;
        types = transitionTypes + times;
        transitionCount = times;
        typeCount = typesN;
        timeSize = static_cast<std::uint32_t>(size);
        if (zone[4] < '2' || pass == 1) break;
        h += 44 + blockSize;
        if (static_cast<std::size_t>(h - zone) + 44 > n || memcmp(h, "TZif", 4) != 0) return;
    }
    for (std::uint32_t i = 0; i < transitionCount; ++i)
        if (transitionTypes[i] >= typeCount) transitionCount = i;
    // The footer of version 2: "\n" TZ string "\n".
    const unsigned char* footer = h + 44 + blockSize;
    if (timeSize == 8 && footer < zone + n && *footer == '\n' && footer + 1 < zone + n) {
        zone[n < sizeof zone ? n : sizeof zone - 1] = '\0';
        parseRule(reinterpret_cast<const char*>(footer + 1));
    }
}

// Seconds east of UTC at the UTC time t.
std::int32_t offsetAt(std::int64_t t) {
    if (!zoneLoaded) loadZone();
    if (transitionCount == 0 || t < timeAt(0)) {
        if (transitionCount == 0 && rule.present) return ruleOffset(t);
        if (transitionCount == 0 && typeCount == 0) return rule.stdOffset;
        // Before the first transition: the first standard-time type.
        for (std::uint32_t i = 0; i < typeCount; ++i)
            if (types[6 * i + 4] == 0) return offsetOfType(i);
        return offsetOfType(0);
    }
    if (t >= timeAt(transitionCount - 1) && rule.present) return ruleOffset(t);
    std::uint32_t lo = 0, hi = transitionCount;  // timeAt(lo) <= t < timeAt(hi)
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (timeAt(mid) <= t)
            lo = mid;
        else
            hi = mid;
    }
    return offsetOfType(transitionTypes[lo]);
}

}  // namespace

extern "C" {

void* malloc(size_t n) {
    const std::size_t need = ALIGN + rounded(n);
    if (n > ARENA_SIZE || need > ARENA_SIZE - arenaUsed) return nullptr;
    void* p = arena + arenaUsed + ALIGN;
    arenaUsed += need;
    sizeOf(p) = rounded(n);
    return p;
}

void free(void* p) {
    if (p != nullptr && isNewest(p)) arenaUsed -= ALIGN + sizeOf(p);
}

void* calloc(size_t count, size_t size) {
    if (size != 0 && count > ARENA_SIZE / size) return nullptr;
    void* p = malloc(count * size);
    if (p != nullptr) memset(p, 0, count * size);
    return p;
}

void* realloc(void* p, size_t n) {
    if (p == nullptr) return malloc(n);
    const std::size_t old = sizeOf(p);
    if (isNewest(p) && n <= ARENA_SIZE && rounded(n) - old <= ARENA_SIZE - arenaUsed) {
        arenaUsed = arenaUsed - old + rounded(n);
        sizeOf(p) = rounded(n);
        return p;
    }
    if (rounded(n) <= old) return p;
    void* q = malloc(n);
    if (q != nullptr) memcpy(q, p, old);
    return q;
}

char* setlocale(int, const char* name) {
    return const_cast<char*>(name != nullptr && *name != '\0' ? name : "C");
}

// Only the character set is asked for: UTF-8 when the first of LC_ALL, LC_CTYPE and LANG that
// is set names it.
char* nl_langinfo(nl_item item) {
    if (item != CODESET) return const_cast<char*>("");
    static const char* const NAMES[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    const char* value = nullptr;
    for (const char* name : NAMES) {
        value = getenv(name);
        if (value != nullptr && *value != '\0') break;
    }
    if (value != nullptr && (holds(value, "UTF-8") || holds(value, "utf8") ||
                             holds(value, "UTF8") || holds(value, "utf-8")))
        return const_cast<char*>("UTF-8");
    return const_cast<char*>("ANSI_X3.4-1968");
}

struct tm* localtime_r(const time_t* t, struct tm* out) {
    const std::int64_t local = *t + offsetAt(*t);
    std::int64_t days = local / 86400, second = local % 86400;
    if (second < 0) second += 86400, --days;
    // Civil date of a day count (the inverse of daysFromCivil).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *out = tm{};
    out->tm_year = static_cast<int>(yoe + era * 400 + (month <= 2) - 1900);
    out->tm_mon = month - 1;
    out->tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    out->tm_hour = static_cast<int>(second / 3600);
    out->tm_min = static_cast<int>(second / 60 % 60);
    out->tm_sec = static_cast<int>(second % 60);
    out->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);
    return out;
}

// Only the fields a DOS date and time fill are read (in range: month 0..11, day 1..31).
time_t mktime(struct tm* t) {
    const std::int64_t local = daysFromCivil(t->tm_year + 1900, t->tm_mon + 1, t->tm_mday) * 86400 +
                               t->tm_hour * 3600 + t->tm_min * 60 + t->tm_sec;
    std::int64_t guess = local - offsetAt(local);
    guess = local - offsetAt(guess);
    return static_cast<time_t>(guess);
}

// The stat family, utimensat and fchmod as the plain system calls (the library's versions carry
// fallbacks for old kernels that the stub does not need; the x86-64 kernel's struct stat is the
// library's).
int __fstatat(int fd, const char* path, struct stat* st, int flags) {
    return static_cast<int>(syscall(SYS_newfstatat, fd, path, st, flags));
}

int fstatat(int fd, const char* path, struct stat* st, int flags) {
    return __fstatat(fd, path, st, flags);
}

int utimensat(int fd, const char* path, const struct timespec times[2], int flags) {
    return static_cast<int>(syscall(SYS_utimensat, fd, path, times, flags));
}

int fchmod(int fd, mode_t mode) {
    return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

}  // extern "C"
