// The country settings read once at start, the upper-casing of names, and the y/N/all overwrite
// question. Owns dateOrder, dateSep, timeSep, clock24 and the upper-case table in use.
#include "console/dos_settings.h"

#include <cstring>

#include "console/conout.h"
#include "console/textout.h"
#include "dos/console_io.h"
#include "dos/country.h"
#include "dos/names.h"

std::uint16_t dateOrder = 0;
char dateSep = '/';
char timeSep = ':';
std::uint16_t clock24 = 1;

namespace {

// Upper-case forms of the bytes 0x80..0xFF; nullptr until the first name is converted.
const std::uint8_t* upperTable = nullptr;
// Used when the system offers no table: every byte stays as it is.
std::uint8_t identityTable[128];
// The question after the text and the name: 12 characters, the last a blank.
constexpr const char* QUESTION = " (y/N/all)? ";
constexpr std::size_t QUESTION_VISIBLE = 11;

void loadUpperTable() {
    upperTable = dosUpperTable();
    if (upperTable != nullptr) return;
    for (int i = 0; i < 128; ++i) identityTable[i] = static_cast<std::uint8_t>(0x80 + i);
    upperTable = identityTable;
    conPuts("Your DOS dosn't support the upper 128 chars. Please use UPPERCASE only!\n");
}

}  // namespace

void initDosSettings() {
    DosCountry country{};
    dosGetCountry(&country);
    dateOrder = country.dateOrder;
    dateSep = country.dateSep;
    timeSep = country.timeSep;
    clock24 = country.clock24;
}

char* upcaseName(char* name) {
    if (upperTable == nullptr) loadUpperTable();
    bool hostRun = false;  // within a component typed on the host: kept as typed
    for (unsigned char* p = reinterpret_cast<unsigned char*>(name); *p; ++p) {
        if (*p == '/' || *p == '\\') {
            hostRun = false;
            continue;
        }
        if (*p == DOS_HOST_RUN &&
            (p == reinterpret_cast<unsigned char*>(name) || p[-1] == '/' || p[-1] == '\\'))
            hostRun = true;
        if (hostRun) continue;
        if (*p >= 0x80)
            *p = upperTable[*p - 0x80];
        else if (*p >= 'a' && *p <= 'z')
            *p = static_cast<unsigned char>(*p - 'a' + 'A');
    }
    return name;
}

bool askYesNoAll(const char* text, const char* name, bool* all) {
    const bool quiet = conIsQuiet();
    if (quiet) {
        // No console in quiet mode, but a question is never asked unseen.
        errPrompt(text);
        errPrompt(name);
        errPrompt(QUESTION);
    } else {
        conPutc('\r');
        conPuts(text);
        conPuts(name);
        conPuts(QUESTION);
    }
    conFlush();  // the question is seen before the key is read
    int key = dosReadKey();
    if (quiet) errPrompt("\n");
    if (key == 'a' || key == 'A') *all = true;
    std::size_t shown = std::strlen(text) + std::strlen(name) + QUESTION_VISIBLE;
    conClearLine(static_cast<std::uint16_t>(shown > 0xFFFF ? 0xFFFF : shown));
    return key == 'y' || key == 'Y' || *all;
}
