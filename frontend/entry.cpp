// The tuk entry routine: the command letter, the switch character and separators, the archive
// name with its default extension, wildcard archive specs worked through a list file, and the
// elapsed-time report. Owns programArgv.
#include "frontend/entry.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/crc32.h"
#include "archive/streams.h"
#include "console/brk.h"
#include "console/conout.h"
#include "console/dos_settings.h"
#include "console/fatal.h"
#include "console/textout.h"
#include "dos/console_io.h"
#include "dos/country.h"
#include "dos/dir.h"
#include "dos/file.h"
#include "dos/limits.h"
#include "dos/names.h"
#include "dos/workfile.h"
#include "frontend/long_options.h"
#include "frontend/session.h"
#include "frontend/session_files.h"
#include "frontend/settings.h"
#include "frontend/switches.h"
#include "frontend/usage.h"

char** programArgv = nullptr;

namespace {

DosWorkFile archiveList;

// The archive names of a wildcard archive spec, one a line, in the current directory: shown by
// this name, and on disk under it (host spelling) with a tail of this run's own.
constexpr const char* ARCHIVE_LIST_NAME = "$TK$$TK$.LS2";
constexpr const char* ARCHIVE_LIST_STEM = "$tk$$tk$.ls2";
constexpr const char* DEFAULT_EXTENSION = ".TUK";
// Directory search mask for archives: every file, hidden and system ones included.
constexpr std::uint8_t FIND_ALL = 0xFF;
// Hundredths of a second per 1000 ticks (18.2 ticks a second).
constexpr std::uint32_t TICKS_PER_TEN_SECONDS = 182;

// Command-line arguments arrive as the host's UTF-8; inside the program text is code page 437,
// with either separator between path components. A component that code page 437 cannot spell
// is kept as typed, marked, so that the path still reaches the host as typed. The converted
// argument replaces the host's (kept for the whole run).
void argumentsToCodePage(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        bool plain = true;
        for (const char* p = argv[i]; *p && plain; ++p)
            plain = static_cast<unsigned char>(*p) < 0x80;
        if (plain) continue;
        // A marked component grows by its mark; CP437 is never longer than its UTF-8.
        const std::size_t room = 2 * std::strlen(argv[i]) + 2;
        char* out = static_cast<char*>(std::malloc(room));
        if (out == nullptr) fatalError("Out of memory", "", EXIT_MEMORY);
        if (dosNameFromTyped(argv[i], out, room))
            argv[i] = out;
        else
            std::free(out);
    }
}

[[noreturn]] void usageExit() {
    if (longOptions.quiet)
        showUsageAsError();
    else
        showUsage();
    dosExit(EXIT_MEMORY);
}

// The command letter, upper case, or 0 when the command line cannot run (the usage text).
char commandLetter(int argc, char** argv) {
    if (argc < 3) return 0;
    const char* first = argv[1];
    if (first[0] == '\0' || first[1] != '\0') return 0;
    char letter = first[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (!std::strchr(COMMAND_LETTERS, letter)) return 0;
    if (argc == 3 && std::strchr("UAD", letter)) return 0;
    return letter;
}

// Turns the archive spec into settings.archiveName: ".TUK" when it has no extension (a lone dot
// stays), then upper case.
void completeArchiveName(const char* spec) {
    if (std::strlen(spec) >= DOS_PATH_MAX) fatalError("Can't open", spec, EXIT_OPEN_ARCHIVE);
    char* parts = static_cast<char*>(std::malloc(4 * DOS_PATH_MAX));
    if (parts == nullptr) fatalError("Out of memory", "", EXIT_MEMORY);
    char* drive = parts;
    char* dir = parts + DOS_PATH_MAX;
    char* name = parts + 2 * DOS_PATH_MAX;
    char* ext = parts + 3 * DOS_PATH_MAX;
    dosSplitPath(spec, drive, dir, name, ext);
    if (ext[0] == '\0') std::strcpy(ext, DEFAULT_EXTENSION);
    if (!dosMergePath(settings.archiveName, sizeof settings.archiveName, drive, dir, name, ext))
        fatalError("Can't open", spec, EXIT_OPEN_ARCHIVE);
    std::free(parts);
    // The archive is shown upper-cased; its directory is reached as typed.
    char* typed = static_cast<char*>(std::malloc(sizeof settings.archiveName));
    if (typed == nullptr) fatalError("Out of memory", "", EXIT_MEMORY);
    std::strcpy(typed, settings.archiveName);
    upcaseName(settings.archiveName);
    dosPreferTyped(typed, settings.archiveName);
    std::free(typed);
}

// Where the name of the archive starts in settings.archiveName: after its last separator of
// either kind, else after its first ':', else at its start.
char* namePart() {
    char* name = settings.archiveName;
    for (char* p = settings.archiveName; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    if (name == settings.archiveName) {
        char* colon = std::strchr(settings.archiveName, ':');
        if (colon) name = colon + 1;
    }
    return name;
}

void runOneArchive(int commandIndex, int argc, char** argv) {
    tempArchiveName[0] = '$';
    flagListName[0] = '$';
    runArchiveSession(commandIndex, argc, argv);
}

// Writes the archives that match the wildcard archive name into the list file. False when
// nothing matches (the name is then worked on as it is).
bool writeArchiveList() {
    DosFind* found = static_cast<DosFind*>(std::malloc(sizeof(DosFind)));
    if (found == nullptr) return false;
    if (!dosFindFirst(settings.archiveName, FIND_ALL, found)) {
        std::free(found);
        return false;
    }
    // A new file of this run's own: never another run's list, never written through a link.
    DosFile* list =
        dosCreateWorkFile(ARCHIVE_LIST_NAME, ARCHIVE_LIST_STEM, DOS_WRITE_TEXT, &archiveList);
    if (list == nullptr) fatalError("Can't create", ARCHIVE_LIST_NAME, EXIT_CREATE_LIST);
    char* name = namePart();
    const std::size_t room =
        sizeof settings.archiveName - static_cast<std::size_t>(name - settings.archiveName);
    do {
        if ((found->attributes & (DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME)) != 0) continue;
        if (found->caseTwin) {  // the other spelling is the archive of that name
            dosWarnCaseTwin(found);
            continue;
        }
        if (std::strlen(found->name) >= room)
            fatalError("Can't open", found->name, EXIT_OPEN_ARCHIVE);
        std::strcpy(name, found->name);
        // A working file of a run (this list among them) turns up in the search too; it is no
        // archive, or not yet a complete one.
        if (isWorkingName(found->name)) continue;
        dosPuts(list, settings.archiveName);
        dosPuts(list, "\n");
    } while (dosFindNext(found));
    dosFindClose(found);
    std::free(found);
    const bool written = !dosError(list);
    if (dosClose(list) != 0 || !written)
        fatalError("Can't create", ARCHIVE_LIST_NAME, EXIT_CREATE_LIST);
    return true;
}

void runArchiveList(int commandIndex, int argc, char** argv) {
    DosFile* list = dosReopenWorkFile(&archiveList, DOS_READ_TEXT);
    if (list == nullptr) fatalError("Can't open", ARCHIVE_LIST_NAME, EXIT_OPEN_TEMP);
    while (dosReadLine(list, settings.archiveName, sizeof settings.archiveName)) {
        std::size_t n = std::strlen(settings.archiveName);
        if (n != 0 && settings.archiveName[n - 1] == '\n') settings.archiveName[--n] = '\0';
        if (n == 0) continue;
        runOneArchive(commandIndex, argc, argv);
    }
    dosClose(list);
    dosDeleteWorkFile(&archiveList);
}

}  // namespace

void formatElapsedTime(std::uint32_t startTicks, std::uint32_t nowTicks, char* line) {
    if (nowTicks < startTicks) nowTicks += DOS_TICKS_PER_DAY;
    const std::uint32_t elapsed = (nowTicks - startTicks) * 1000 / TICKS_PER_TEN_SECONDS;
    std::strcpy(line, "Time: ");
    std::strcat(line, unsignedString(elapsed / 360000));
    char* p = line + std::strlen(line);
    *p++ = timeSep;
    putDecimalField(p, 2, elapsed / 6000 % 60, '0');
    p += 2;
    *p++ = timeSep;
    putDecimalField(p, 2, elapsed / 100 % 60, '0');
    p += 2;
    *p++ = ',';
    putDecimalField(p, 2, elapsed % 100, '0' + FIELD_TERMINATE);
    std::strcat(line, "\n");
}

int tukMain(int argc, char** argv) {
    // Measured on the steady clock, so that no run asks for the local time (and reads the time
    // zone) just to time itself.
    const std::uint64_t startSteady = dosSteadyTicks();
    programArgv = argv;
    dosInit();
    argc = takeLongOptions(argc, argv);
    argumentsToCodePage(argc, argv);
    if (quietSwitchGiven(argc, argv)) longOptions.quiet = true;
    conSetQuiet(longOptions.quiet);
    if (!longOptions.quiet) showBanner();
    initDosSettings();
    settings.switchChar = dosSwitchChar();
    crc32Init();
    if (!selfCheckPasses()) {
        char own[DOS_PATH_MAX];
        if (!dosOwnPath(own, sizeof own, argv[0])) own[0] = '\0';
        fatalError("Corrupted file", own[0] ? own : argv[0], EXIT_CORRUPTED_FILE);
    }

    const char letter = commandLetter(argc, argv);
    if (letter == 0) usageExit();
    settings.command = letter;
    if (longOptions.listFormat != LIST_TEXT && letter != 'L' && letter != 'V')
        fatalError("Unknown/illegal switch", "--list (l and v only)", EXIT_SWITCH);

    // Only '-' introduces a switch here: an argument that begins with '/' is a path.
    for (int i = 2; i < argc && mayBeSwitch(i); ++i) {
        if (argv[i][0] == '-') {
            settings.switchChar = '-';
            break;
        }
    }
    pathSep = settings.switchChar == '-' ? '/' : '\\';
    foreignSep = pathSep == '/' ? '\\' : '/';

    installBreakHandler();

    char* spec = nullptr;
    for (int i = 2; i < argc && spec == nullptr; ++i)
        if (argv[i][0] != '\0' && (argv[i][0] != settings.switchChar || !mayBeSwitch(i)))
            spec = argv[i];
    if (spec == nullptr) {
        removeBreakHandler();
        usageExit();
    }
    completeArchiveName(spec);
    spec[0] = '\0';

    const int commandIndex =
        static_cast<int>(std::strchr(COMMAND_LETTERS, letter) - COMMAND_LETTERS);
    if (std::strpbrk(settings.archiveName, "*?") && writeArchiveList())
        runArchiveList(commandIndex, argc, argv);
    else
        runOneArchive(commandIndex, argc, argv);

    if (settings.flags & FLAG_TIMING) {
        char line[ELAPSED_TIME_ROOM];
        const std::uint64_t took = (dosSteadyTicks() - startSteady) % DOS_TICKS_PER_DAY;
        formatElapsedTime(0, static_cast<std::uint32_t>(took), line);
        conPuts(line);
    }
    removeBreakHandler();
    outFlush();
    if (dosError(dosStdout())) fatalError("Can't write", "standard output", EXIT_WRITE_OUTPUT);
    // Scripts learn from the exit code alone that a file was skipped or an entry refused.
    dosExit(longOptions.quiet && errWritten() ? EXIT_SKIPPED : EXIT_OK);
}
