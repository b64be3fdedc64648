// Text for standard output and standard error, CP437 converted to UTF-8 when the locale is
// UTF-8. Standard output is flushed before anything goes to standard error, so both keep their
// order on a shared screen.
#include "console/textout.h"

#include <cstddef>
#include <cstring>

#include "console/conout.h"
#include "dos/country.h"
#include "dos/file.h"
#include "dos/names.h"

namespace {

// CP437 bytes converted per step; each becomes at most three UTF-8 bytes.
constexpr std::size_t TEXT_CHUNK = 256;
constexpr std::size_t UTF8_ROOM = TEXT_CHUNK * 3 + 1;

bool errorTextWritten = false;

// True when the text holds bytes that the display conversion changes.
bool needsConversion(const char* s, std::size_t n, bool utf8) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((utf8 && b >= 0x80) || b == 0x7F ||
            (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\b'))
            return true;
    }
    return false;
}

void writeText(DosFile* f, const char* s, std::size_t n) {
    if (!needsConversion(s, n, dosLocaleIsUtf8())) {
        dosWrite(f, s, static_cast<std::uint32_t>(n));
        return;
    }
    char utf8[UTF8_ROOM];
    while (n != 0) {
        std::size_t step = n < TEXT_CHUNK ? n : TEXT_CHUNK;
        std::size_t len = dosDisplayText(s, step, utf8, sizeof utf8);
        dosWrite(f, utf8, static_cast<std::uint32_t>(len));
        s += step;
        n -= step;
    }
}

void writeError(const char* s, std::size_t n) {
    outFlush();  // the console text held back and standard output come first
    DosFile* err = dosStderr();
    writeText(err, s, n);
    dosFlush(err);
}

}  // namespace

// Console text held back goes out first, so that both keep their order on a shared screen.
void outText(const char* s) {
    conFlush();
    writeText(dosStdout(), s, std::strlen(s));
}

void outChar(char c) {
    conFlush();
    writeText(dosStdout(), &c, 1);
}

void outFlush() {
    conFlush();
    dosFlush(dosStdout());
}

void errText(const char* s) {
    errorTextWritten = true;
    writeError(s, std::strlen(s));
}

void errChar(char c) {
    errorTextWritten = true;
    writeError(&c, 1);
}

bool errWritten() {
    return errorTextWritten;
}

void errPrompt(const char* s) {
    writeError(s, std::strlen(s));
}
