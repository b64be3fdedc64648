// The option switches and the destination directory, read from the argument vector into
// settings. Owns what the first pass remembers for the later archives of a wildcard list.
#include "frontend/switches.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/streams.h"
#include "console/brk.h"
#include "console/dos_settings.h"
#include "console/fatal.h"
#include "dos/console_io.h"
#include "frontend/long_options.h"
#include "frontend/selection.h"
#include "frontend/settings.h"
#include "frontend/usage.h"

namespace {

// The infinity sign of code page 437, accepted after q.
constexpr unsigned char SPEED_INFINITY = 0xEC;
// Date and time pairs after da or db: year, month, day, hour, minute, second.
constexpr int DATE_PAIRS = 6;

// The first pass blanks every switch, so the later archives of a wildcard list would lose the
// q level and the skip specs; they are remembered here, for the argument vector they came from.
char** rememberedArgv = nullptr;
int rememberedSpeed = '5';
const char** rememberedSkips = nullptr;  // one per switch argument at most: argc slots
int rememberedSkipCount = 0;

[[noreturn]] void illegalSwitch(const char* argument) {
    fatalError("Unknown/illegal switch", argument, EXIT_SWITCH);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void orFlags(unsigned bits) {
    settings.flags = static_cast<std::uint16_t>(settings.flags | bits);
}

// Reads "a" or "b" and up to six digit pairs (the whole rest of the argument) at p.
void parseDate(const char* p, const char* argument) {
    const char which = lowerAscii(*p++);
    if (which != 'a' && which != 'b') illegalSwitch(argument);
    unsigned pair[DATE_PAIRS] = {};
    for (int i = 0; *p; ++i, p += 2) {
        if (i == DATE_PAIRS || !isDigit(p[0]) || !isDigit(p[1])) illegalSwitch(argument);
        pair[i] = static_cast<unsigned>((p[0] - '0') * 10 + (p[1] - '0'));
    }
    int year = static_cast<int>(pair[0]) - 80;
    if (year < 0) year += 100;
    const unsigned month = pair[1] == 0 ? 1 : pair[1];
    const unsigned day = pair[2] == 0 ? 1 : pair[2];
    const auto date =
        static_cast<std::uint16_t>(static_cast<unsigned>(year) << 9 | month << 5 | day);
    const auto time = static_cast<std::uint16_t>(pair[3] << 11 | pair[4] << 5 | pair[5] >> 1);
    if (which == 'a') {
        settings.afterDate = date;
        settings.afterTime = time;
        orFlags(FLAG_AFTER);
    } else {
        settings.beforeDate = date;
        settings.beforeTime = time;
        orFlags(FLAG_BEFORE);
    }
}

void setCopyExtensions(const char* text) {
    if (std::strlen(text) > COPY_EXTENSIONS_MAX)
        fatalError("To many extensions! A maximum of 16 are allowed", "", EXIT_EXTENSIONS);
    std::strcpy(settings.copyExtensions, text);
    upcaseName(settings.copyExtensions);
}

void skipSpec(const char* text) {
    rememberedSkips[rememberedSkipCount++] = text;
    addSkipSpec(text);
}

// Works through the switch letters of one argument; argument is the text after its switch
// character (for the messages).
void parseSwitchArgument(const char* argument) {
    const char* p = argument;
    while (*p) {
        const char letter = lowerAscii(*p++);
        switch (letter) {
            case '?':
                removeBreakHandler();
                showUsage();
                dosExit(EXIT_MEMORY);
            case 'a':
                if (p[0] == '\0' || !std::strchr("1?0", p[0]) || p[1] == '\0' ||
                    !std::strchr("1=0", p[1]))
                    illegalSwitch(argument);
                if (p[0] == '1') orFlags(FLAG_ONLY_ARCH_SET);
                if (p[0] == '0') orFlags(FLAG_ONLY_ARCH_CLEAR);
                if (p[1] == '1') orFlags(FLAG_SET_ARCH_AFTER);
                if (p[1] == '0') orFlags(FLAG_RESET_ARCH_AFTER);
                p += 2;
                break;
            case 'b':
                // Quiet mode: taken before the banner (quietSwitchGiven).
                break;
            case 'c':
                setCopyExtensions(p);
                return;
            case 'd':
                parseDate(p, argument);
                return;
            case 'm':
                if (*p < '0' || *p > '4') illegalSwitch(argument);
                settings.method = static_cast<std::int16_t>(*p++ - '0');
                break;
            case 'o':
                if (*p < '0' || *p > '2') illegalSwitch(argument);
                orFlags(static_cast<unsigned>(*p++ - '0') * 0x0100);
                break;
            case 'p':
                if (*p < '0' || *p > '3') illegalSwitch(argument);
                orFlags(static_cast<unsigned>(*p++ - '0') * 0x0400);
                break;
            case 'q':
                if (!isDigit(*p) && static_cast<unsigned char>(*p) != SPEED_INFINITY)
                    illegalSwitch(argument);
                rememberedSpeed = static_cast<unsigned char>(*p++);
                settings.speed = rememberedSpeed;
                break;
            case 's':
                orFlags(FLAG_SUBDIRS);
                break;
            case 'x':
                skipSpec(p);
                return;
            case 'z':
                for (; *p >= '0' && *p <= '3'; ++p)
                    orFlags(*p == '0' ? FLAG_TIMING : *p == '1' ? FLAG_TERSE : FLAG_XPAND);
                break;
            default:
                illegalSwitch(argument);
        }
    }
}

// The destination directory of x and e: the whole argument, trailing separator included. Either
// separator may divide it; it is kept with the one of the names it is joined with.
void takeDestDir(char* argument) {
    if (std::strlen(argument) >= sizeof settings.destDir)
        fatalError("Can't create", argument, EXIT_CREATE_OUTPUT);
    std::strcpy(settings.destDir, argument);
    for (char* p = settings.destDir; *p; ++p)
        if (*p == foreignSep) *p = pathSep;
    argument[0] = '\0';
}

// True when the switch letters of argument (after its switch character) hold b. Follows the
// syntax of each switch, so that b inside a skip spec, a date or an extension list is no switch;
// stops at the first letter that is no switch (the parser reports it later).
bool argumentHasQuietSwitch(const char* p) {
    while (*p) {
        switch (lowerAscii(*p++)) {
            case 'b':
                return true;
            case 'a':
                for (int k = 0; k < 2 && *p; ++k) ++p;
                break;
            case 'm':
            case 'o':
            case 'p':
            case 'q':
                if (*p) ++p;
                break;
            case 'z':
                while (*p >= '0' && *p <= '3') ++p;
                break;
            case 's':
            case '?':
                break;
            default:  // c, d and x take the rest; anything else is no switch
                return false;
        }
    }
    return false;
}

}  // namespace

bool quietSwitchGiven(int argc, char** argv) {
    // c reads no switches at all.
    if (argc < 2 || (argv[1][0] == 'c' || argv[1][0] == 'C')) return false;
    for (int i = 2; i < argc && mayBeSwitch(i); ++i)
        if (argv[i][0] == '-' && argumentHasQuietSwitch(argv[i] + 1)) return true;
    return false;
}

void parseSwitches(int argc, char** argv) {
    settings.speed = '5';
    if (argv != rememberedArgv) {
        rememberedArgv = argv;
        rememberedSpeed = '5';
        rememberedSkipCount = 0;
        std::free(rememberedSkips);
        rememberedSkips = static_cast<const char**>(
            std::malloc(sizeof(char*) * static_cast<std::size_t>(argc > 0 ? argc : 1)));
        if (rememberedSkips == nullptr) fatalError("Out of memory", "", EXIT_MEMORY);
    } else {
        // A later archive of the same command line: the blanked switches still apply.
        if (rememberedSpeed != '5') settings.speed = rememberedSpeed;
        for (int i = 0; i < rememberedSkipCount; ++i) addSkipSpec(rememberedSkips[i]);
    }
    const bool wantsDestDir = settings.command == 'X' || settings.command == 'E';
    for (int i = 2; i < argc; ++i) {
        char* argument = argv[i];
        if (argument[0] == '\0') continue;
        if (argument[0] == settings.switchChar && mayBeSwitch(i)) {
            argument[0] = '\0';
            parseSwitchArgument(argument + 1);
        } else if (wantsDestDir && settings.destDir[0] == '\0' &&
                   argument[std::strlen(argument) - 1] == pathSep) {
            takeDestDir(argument);
        }
    }
    if ((settings.flags & PATH_MASK) == PATH_NAME_ONLY && (settings.flags & FLAG_SUBDIRS) != 0)
        fatalError(
            "You're combining search in subdirectories and striping of path.\n"
            "That's not recommendable, so I'm terminating",
            "", EXIT_SUBDIRS_STRIP);
}
