// Country facts from the host locale: date order and separators, the clock, the switch
// character. Owns no state beyond the C library's locale.
#include "dos/country.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "dos/host_names.h"

namespace {

// Room for a date or time format with its conversions written out.
constexpr int FORMAT_MAX = 128;

// The conversions that stand for others, fixed or from the locale; nullptr for a plain one.
const char* compositeOf(char c) {
    struct Composite {
        char letter;
        const char* parts;
    };
    constexpr Composite FIXED[] = {{'D', "%m/%d/%y"},
                                   {'F', "%Y-%m-%d"},
                                   {'T', "%H:%M:%S"},
                                   {'R', "%H:%M"},
                                   {'r', "%I:%M:%S %p"}};
    for (const Composite& f : FIXED)
        if (f.letter == c) return f.parts;
    if (c == 'x') return nl_langinfo(D_FMT);
    if (c == 'X') return nl_langinfo(T_FMT);
    if (c == 'c') return nl_langinfo(D_T_FMT);
    return nullptr;
}

// Writes the format out: composite conversions (%D, %F, %x, %T, %R, %r, %X, %c) become their
// parts, and the flag and width characters of glibc ("%-d", "%_m", "%0e") are dropped.
void expand(const char* in, char* out, int* o, int depth) {
    for (const char* p = in; *p && *o < FORMAT_MAX - 4; ++p) {
        if (*p != '%' || !p[1]) {
            out[(*o)++] = *p;
            continue;
        }
        ++p;
        while (*p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#' || *p == 'E' ||
               *p == 'O' || (*p >= '1' && *p <= '9'))
            ++p;
        if (!*p) break;
        const char* sub = compositeOf(*p);
        if (sub && depth < 3) {
            expand(sub, out, o, depth + 1);
        } else {
            out[(*o)++] = '%';
            out[(*o)++] = *p;
        }
    }
    out[*o] = '\0';
}

void expandFormat(const char* in, char* out) {
    int o = 0;
    out[0] = '\0';
    expand(in, out, &o, 0);
}

// Position of the first of the given conversions, or -1; *after points past it.
int findConversion(const char* fmt, const char* letters, const char** after) {
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%' || !p[1]) continue;
        if (std::strchr(letters, p[1])) {
            *after = p + 2;
            return static_cast<int>(p - fmt);
        }
        ++p;
    }
    return -1;
}

// The first character between a conversion and the next one that is not a space, as CP437;
// the fallback when there is none or code page 437 lacks it.
char separatorAfter(const char* after, char fallback) {
    for (const char* p = after; *p && *p != '%'; ++p) {
        if (*p == ' ') continue;
        std::uint32_t cp;
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        std::size_t len = utf8Decode(u, std::strlen(p), &cp);
        int b = len ? cp437FromUnicode(cp) : -1;
        return b < 0 ? fallback : static_cast<char>(b);
    }
    return fallback;
}

}  // namespace

void dosInit() {
    setlocale(LC_ALL, "");
}

char dosSwitchChar() {
    return '-';
}

void dosGetCountry(DosCountry* out) {
    countryFromFormats("%x", "%X", out);
}

void countryFromFormats(const char* dateFormat, const char* timeFormat, DosCountry* out) {
    out->dateOrder = 0;
    out->dateSep = '/';
    out->timeSep = ':';
    out->clock24 = 1;
    char date[FORMAT_MAX], time[FORMAT_MAX];
    expandFormat(dateFormat, date);
    expandFormat(timeFormat, time);
    const char *afterDay = nullptr, *afterMonth = nullptr, *afterYear = nullptr;
    int day = findConversion(date, "de", &afterDay);
    int month = findConversion(date, "mbBh", &afterMonth);
    int year = findConversion(date, "yYCG", &afterYear);
    if (day >= 0 && month >= 0 && year >= 0) {
        if (year < month && year < day)
            out->dateOrder = 2;
        else if (day < month)
            out->dateOrder = 1;
        else
            out->dateOrder = 0;
        const char* first = out->dateOrder == 1   ? afterDay
                            : out->dateOrder == 2 ? afterYear
                                                  : afterMonth;
        out->dateSep = separatorAfter(first, '/');
    }
    const char* afterHour = nullptr;
    if (findConversion(time, "HkIl", &afterHour) < 0) expandFormat("%c", time);  // no T_FMT
    if (findConversion(time, "HkIl", &afterHour) >= 0)
        out->timeSep = separatorAfter(afterHour, ':');
    const char* unused;
    if (findConversion(time, "Ilp", &unused) >= 0) out->clock24 = 0;
}
