// Console writers (to the screen device, one write per line or progress display), the number
// formatters and the two percentage displays. Owns the console text held back until its line is
// shown, and the formatters' static result buffers.
#include "console/conout.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "console/textout.h"
#include "dos/console_io.h"
#include "dos/file.h"

namespace {

// Room for one console write; longer texts go out in pieces of this size.
constexpr std::size_t CON_CHUNK = 512;
// 8 hexadecimal digits, or a sign and the 10 decimal digits of 2^32 - 1, plus the NUL.
constexpr std::size_t NUMBER_ROOM = 12;
// Largest part that can be multiplied by 10 without leaving 32 bits.
constexpr std::uint32_t PART_TIMES_TEN_MAX = 0x19999999;

char numberBuffer[NUMBER_ROOM];
bool quietMode = false;

#if defined(TUK_CONSOLE_DIRECT)
// The stub (built with TUK_CONSOLE_DIRECT) writes each text at once: the holding back and its
// exit handler would not fit its size limit.
void consoleWrite(const char* bytes, std::size_t n, bool = false) {
    if (quietMode) return;
    dosFlush(dosStdout());
    dosConsoleWrite(bytes, n);
}
#else
// Console text held back until its line is shown; a longer text goes out at once.
constexpr std::size_t CON_PENDING = 1024;

char pending[CON_PENDING];
std::size_t pendingUsed = 0;
bool flushAtExit = false;   // conFlush is registered to run at the process exit
bool holdProgress = false;  // conHoldProgress

// True when the text ends something the user is to see now: a line (LF), a spinner frame
// (backspace), or an announcement of work that follows ("Scanning...").
bool showsNow(const char* bytes, std::size_t n) {
    if (std::memchr(bytes, '\n', n) != nullptr || std::memchr(bytes, '\b', n) != nullptr)
        return true;
    return n >= 3 && std::memcmp(bytes + n - 3, "...", 3) == 0;
}

// Whatever standard output still holds belongs before the console text on the screen. The text
// joins what is held back and goes out with it when it is to be seen now (or `now` says so).
void consoleWrite(const char* bytes, std::size_t n, bool now = false) {
    if (quietMode) return;
    dosFlush(dosStdout());
    if (!flushAtExit) {
        flushAtExit = true;
        std::atexit(conFlush);
    }
    if (pendingUsed + n > CON_PENDING) conFlush();
    if (n > CON_PENDING) {
        dosConsoleWrite(bytes, n);
        return;
    }
    std::memcpy(pending + pendingUsed, bytes, n);
    pendingUsed += n;
    if ((now && !holdProgress) || showsNow(bytes, n)) conFlush();
}
#endif

// Writes the decimal digits of v right-aligned ending at end; returns the first digit.
char* digitsBefore(char* end, std::uint32_t v) {
    do {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

}  // namespace

void conFlush() {
#if !defined(TUK_CONSOLE_DIRECT)
    if (pendingUsed == 0) return;
    const std::size_t n = pendingUsed;
    pendingUsed = 0;
    dosConsoleWrite(pending, n);
#endif
}

void conHoldProgress(bool hold) {
#if !defined(TUK_CONSOLE_DIRECT)
    holdProgress = hold;
#else
    (void)hold;
#endif
}

void conSetQuiet(bool quiet) {
    quietMode = quiet;
}

bool conIsQuiet() {
    return quietMode;
}

void conWrite(const char* bytes, std::size_t n) {
    consoleWrite(bytes, n);
}

void conPutc(char c) {
    consoleWrite(&c, 1);
}

void conNewline() {
    consoleWrite("\r\n", 2);
}

void conPuts(const char* s) {
    char buf[CON_CHUNK];
    std::size_t n = 0;
    for (; *s; ++s) {
        if (n + 2 > sizeof buf) {
            consoleWrite(buf, n);
            n = 0;
        }
        if (*s == '\n') buf[n++] = '\r';
        buf[n++] = *s;
    }
    if (n != 0) consoleWrite(buf, n);
}

void conWarn(const char* s) {
    if (!quietMode) return conPuts(s);
    char buf[CON_CHUNK];
    std::size_t n = 0;
    for (; *s; ++s) {
        if (*s == '\r') continue;
        if (n + 1 == sizeof buf) {
            buf[n] = '\0';
            errText(buf);
            n = 0;
        }
        buf[n++] = *s;
    }
    buf[n] = '\0';
    if (n != 0) errText(buf);
}

void conClearLine(std::uint16_t n) {
    char buf[CON_CHUNK];
    std::size_t used = 0;
    buf[used++] = '\r';
    std::uint32_t left = n;
    while (left != 0) {
        if (used == sizeof buf) {
            consoleWrite(buf, used);
            used = 0;
        }
        buf[used++] = ' ';
        --left;
    }
    if (used == sizeof buf) {
        consoleWrite(buf, used);
        used = 0;
    }
    buf[used++] = '\r';
    consoleWrite(buf, used);
}

const char* hexString(std::uint32_t v) {
    static_assert(NUMBER_ROOM >= 9);
    for (int i = 7; i >= 0; --i) {
        numberBuffer[i] = "0123456789ABCDEF"[v & 0xF];
        v >>= 4;
    }
    numberBuffer[8] = '\0';
    return numberBuffer;
}

const char* unsignedString(std::uint32_t v) {
    numberBuffer[NUMBER_ROOM - 1] = '\0';
    return digitsBefore(numberBuffer + NUMBER_ROOM - 1, v);
}

const char* signedString(std::int32_t v) {
    numberBuffer[NUMBER_ROOM - 1] = '\0';
    if (v >= 0) return digitsBefore(numberBuffer + NUMBER_ROOM - 1, static_cast<std::uint32_t>(v));
    char* first = digitsBefore(numberBuffer + NUMBER_ROOM - 1, 0u - static_cast<std::uint32_t>(v));
    *--first = '-';
    return first;
}

void putDecimalField(char* field, int width, std::uint32_t value, std::uint16_t fill) {
    if (fill > 0xFF) field[width] = '\0';
    std::memset(field, fill & 0xFF, static_cast<std::size_t>(width));
    char* p = field + width;
    if (value == 0) p[-1] = '0';
    while (value != 0 && p != field) {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

std::uint32_t perMille(std::uint32_t part, std::uint32_t whole) {
    for (int i = 0; i < 3; ++i) {
        if (part > PART_TIMES_TEN_MAX)
            whole /= 10;
        else
            part *= 10;
    }
    std::uint32_t half = whole / 2;
    if (part + half < part) {
        part >>= 1;
        whole >>= 1;
        half = whole / 2;
    }
    if (whole == 0) return 0;
    return (part + half) / whole;
}

void showPercentTenths(std::uint32_t part, std::uint32_t whole) {
    std::uint32_t r = perMille(part, whole);
    if (r >= 1000) return consoleWrite("\r100.0", 6);
    if (r == 0) return consoleWrite("\r  0.0", 6);
    char text[6] = {'\r',
                    ' ',
                    r < 100 ? ' ' : static_cast<char>('0' + r / 100),
                    static_cast<char>('0' + r % 100 / 10),
                    '.',
                    static_cast<char>('0' + r % 10)};
    consoleWrite(text, sizeof text);
}

void showPercent(std::uint32_t part, std::uint32_t whole) {
    // A step with work still to come is seen at once; the first and the last step of a file go
    // out with the line's next text, so that a small file's progress line and its result take
    // one write.
    const bool now = part != whole && part != 0;
    std::uint32_t t = perMille(part, whole) / 10;
    if (t >= 100) return consoleWrite("\r100", 4, now);
    if (t == 0) return consoleWrite("\r  0", 4, now);
    char text[4] = {'\r', ' ', t < 10 ? ' ' : static_cast<char>('0' + t / 10),
                    static_cast<char>('0' + t % 10)};
    consoleWrite(text, sizeof text, now);
}
