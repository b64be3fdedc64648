// The archive session driver: carries out one command on one archive, from the title line
// through the selection, the walk over the archive's blocks and the new files of a and u, to
// the replacement of the archive and the result line. Owns the input archive's stream buffer.
#include "frontend/session.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/add.h"
#include "archive/block_io.h"
#include "archive/comment.h"
#include "archive/entry_parse.h"
#include "archive/extract.h"
#include "archive/fileinfo.h"
#include "archive/format.h"
#include "archive/listing.h"
#include "archive/listing_machine.h"
#include "archive/streams.h"
#include "archive/workspace.h"
#include "console/brk.h"
#include "console/conout.h"
#include "console/dos_settings.h"
#include "console/fatal.h"
#include "console/textout.h"
#include "dos/console_io.h"
#include "dos/file.h"
#include "frontend/check_ahead.h"
#include "frontend/long_options.h"
#include "frontend/selection.h"
#include "frontend/session_files.h"
#include "frontend/settings.h"
#include "frontend/sfx_create.h"
#include "frontend/squeeze_ahead.h"
#include "frontend/switches.h"
#include "frontend/usage.h"

namespace {

// Names of the archive's operating system by the low three bits of its system byte.
constexpr const char* const SYSTEM_NAMES[8] = {"PC-DOS", "OS/2", "MVS", "HPSF(OS/2)",
                                               "4",      "5",    "6",   "7"};
constexpr const char* NOT_DOS_MESSAGE =
    "This version can only handle MS-DOS-types of archives!\nThis was a ";
constexpr std::uint16_t SCANNING_WIDTH = 11;  // "Scanning..."
constexpr int RESULT_WIDTH = 5;               // the count of the result line
static_assert(SFX_SCAN_SIZE <= WINDOW_SIZE, "the stub is searched through the window");

// The input archive's stream buffer, allocated for every archive and released at its end.
unsigned char* inBuffer = nullptr;

// State of the current archive run.
struct Run {
    char command;         // may turn from U into A when the archive does not exist
    int handledCount;     // entries acted on
    bool commentPending;  // c: the new comment is still to be written
    const char* commentSource;
};

// Commands that copy the blocks they pass into the new archive.
bool copiesBlocks(char c) {
    return c == 'A' || c == 'U' || c == 'D';
}

// The listing's look from the command line: v, -z1 and the separator of stored names.
ListStyle listStyle() {
    return ListStyle{settings.command == 'V', (settings.flags & FLAG_TERSE) != 0, pathSep};
}

bool isChanging(char c) {
    return c == 'A' || c == 'U' || c == 'D' || c == 'C';
}

// The comment source of c: the first argument left after the command letter, the archive spec
// and the switches. Without one the command cannot be carried out: usage text, exit code 1.
const char* commentSourceArgument(int argc, char** argv) {
    for (int i = 2; i < argc; ++i)
        if (argv[i][0] != '\0' && (argv[i][0] != settings.switchChar || !mayBeSwitch(i)))
            return argv[i];
    removeBreakHandler();
    if (longOptions.quiet)
        showUsageAsError();
    else
        showUsage();
    outFlush();
    dosExit(EXIT_MEMORY);
}

void writeNewComment(Run& run) {
    // Fits: the source is checked against the name's room when it is taken.
    std::strcpy(currentEntry.name, run.commentSource);
    writeComment(settings.method, settings.speed, (settings.flags & FLAG_XPAND) != 0);
    run.commentPending = false;
    ++run.handledCount;
}

void openArchive(Run& run) {
    // A changing command locks the archive before it reads anything of it.
    inArchive = isChanging(run.command) ? openArchiveToChange()
                                        : dosOpen(settings.archiveName, DOS_READ_BIN);
    if (inArchive != nullptr) return;
    if (run.command == 'U') run.command = 'A';
    if (run.command != 'A' && run.command != 'C')
        fatalError("Can't open", settings.archiveName, EXIT_OPEN_ARCHIVE);
}

// Positions the input at the archive header (behind a stub for *.EXE) and checks it. Returns
// the archive's system byte (always 0: anything else ends the run).
std::uint8_t checkArchiveHeader() {
    inBuffer = static_cast<unsigned char*>(std::malloc(STREAM_BUFFER_SIZE));
    if (inBuffer != nullptr) dosSetBuffer(inArchive, inBuffer, STREAM_BUFFER_SIZE);
    if (isSfxName(settings.archiveName)) {
        // (A changing command never gets here: it refuses such a name before opening it.)
        bool found = seekArchiveBehindStub(inArchive, window);
        if (!found) fatalError("Unknown type of archive", settings.archiveName, EXIT_NOT_ARCHIVE);
    }
    int host = readArchiveHeader();
    if (host < 0) fatalError("Unknown type of archive", settings.archiveName, EXIT_NOT_ARCHIVE);
    if (host != HOST_MSDOS) {
        char message[96];
        std::strcpy(message, NOT_DOS_MESSAGE);
        std::strcat(message, SYSTEM_NAMES[host & 7]);
        fatalError(message, "", EXIT_NOT_DOS);
    }
    return static_cast<std::uint8_t>(host);
}

// Replaces the current entry by the file of spec number m, or keeps the old entry unchanged when
// that file cannot be read. Either way the entry counts and the spec is used up.
void replaceEntry(Run& run, int m) {
    char* spec = fileSpecs[m - 1];
    // The old entry's name, for keeping the entry when its file cannot be added.
    char storedName[MAX_NAME_LENGTH + 1];
    std::strcpy(storedName, currentEntry.name);
    std::strcpy(currentEntry.name, specOpenName(m - 1));  // the file is opened as found
    if (addEntryAhead(1) != 0) {
        noteForFlagPass(spec);
    } else {
        // addEntry changed nothing but the name; the input still stands at the old data.
        std::strcpy(currentEntry.name, storedName);
        copyEntry(settings.archiveName);
    }
    ++run.handledCount;
    spec[0] = '\0';
}

bool olderThanFile(const char* path) {
    FileInfo info;
    getFileInfo(path, &info);
    return currentEntry.date < info.date ||
           (currentEntry.date == info.date && currentEntry.time < info.time);
}

// True when a reading command has now met every file spec it was given.
bool allSpecsMet(const Run& run) {
    return run.handledCount == fileSpecCount && !settings.matchAll;
}

// Hands one entry to the command. Returns false when the walk is to end early.
bool dispatchEntry(Run& run, int m) {
    switch (run.command) {
        case 'A':
            if (m != 0) {
                replaceEntry(run, m);
            } else {
                finishAddsAhead();  // the entries before it are written first
                copyEntry(settings.archiveName);
            }
            return true;
        case 'U':
            if (m != 0 && olderThanFile(specOpenName(m - 1))) {
                replaceEntry(run, m);
            } else {
                if (m != 0) fileSpecs[m - 1][0] = '\0';
                finishAddsAhead();
                copyEntry(settings.archiveName);
            }
            return true;
        case 'D':
            if (m != 0) {
                ++run.handledCount;
                skipBytes(currentEntry.compressedSize);
            } else {
                copyEntry(settings.archiveName);
            }
            return true;
        case 'C':
            copyEntry(settings.archiveName);
            return true;
        case 'X':
        case 'E':
        case 'P':
        case 'T':
            if (m == 0) {
                skipBytes(currentEntry.compressedSize);
                return true;
            }
            if (run.command == 'T')
                testEntryAhead();
            else
                extractEntryAhead();
            ++run.handledCount;
            return !allSpecsMet(run);
        case 'L':
        case 'V':
            if (m == 0) {
                skipBytes(currentEntry.compressedSize);
                return true;
            }
            if (longOptions.listFormat != LIST_TEXT) {
                listTotalOriginal += currentEntry.originalSize;
                listTotalCompressed += currentEntry.compressedSize;
                machineListEntry(longOptions.listFormat);
            } else {
                const ListStyle style = listStyle();
                if (run.handledCount == 0) listHeader(&style);
                listTotalOriginal += currentEntry.originalSize;
                listTotalCompressed += currentEntry.compressedSize;
                if (!style.terse) listEntry(&style);
            }
            ++run.handledCount;
            if (allSpecsMet(run)) return false;
            skipBytes(currentEntry.compressedSize);
            return true;
        default:
            skipBytes(currentEntry.compressedSize);
            return true;
    }
}

// Reads the archive block by block until its end, a pending break or an early end.
void walkArchive(Run& run) {
    while (breakCount == 0) {
        std::int64_t blockStart = dosTell(inArchive);
        HeaderCheck check;
        int block = readBlockChecked(&check);
        if (check != HEADER_OK) {
            // The entries before a damaged header are shown or written first.
            finishEntriesAhead();
            finishAddsAhead();
            failHeaderCheck(check);
        }
        if (block == BLOCK_END) break;
        if (block == BLOCK_COMMENT) {
            finishEntriesAhead();
            finishAddsAhead();
            readComment(copiesBlocks(settings.command), settings.archiveName);
            if (longOptions.listFormat != LIST_TEXT) {
                std::uint32_t length;
                const char* text = commentTextRead(&length);
                machineListComment(longOptions.listFormat, text, length);
            }
            if (run.command == 'C') writeNewComment(run);
            continue;
        }
        if (block <= BLOCK_SPECIAL_LAST) {
            skipSpecialBlock();
            continue;
        }
        if (run.command == 'C' && run.commentPending) {
            // The new comment goes before the first entry, which is then read again.
            writeNewComment(run);
            dosSeek(inArchive, blockStart, DOS_SEEK_SET);
            continue;
        }
        int m = selectEntry();
        if (m != 0 && isSkipped()) m = 0;
        if (!dispatchEntry(run, m)) break;
    }
    finishEntriesAhead();
}

// a and u: the files that replaced no entry become new entries.
void addNewFiles(Run& run) {
    for (int i = 0; i < fileSpecCount && breakCount == 0; ++i) {
        char* spec = fileSpecs[i];
        if (spec[0] == '\0') continue;
        std::strcpy(currentEntry.name, specOpenName(i));
        if (addEntryAhead(0) != 0) {
            ++run.handledCount;
            noteForFlagPass(spec);
        }
        spec[0] = '\0';
    }
}

void showResult(const Run& run) {
    if (run.command == 'L' || run.command == 'V') {
        if (longOptions.listFormat != LIST_TEXT)
            machineListTotals(longOptions.listFormat, static_cast<std::uint32_t>(run.handledCount),
                              settings.archiveName);
        else
            listTotals(static_cast<std::uint32_t>(run.handledCount), settings.archiveName);
        return;
    }
    char field[RESULT_WIDTH + 1];
    putDecimalField(field, RESULT_WIDTH, static_cast<std::uint32_t>(run.handledCount),
                    ' ' + FIELD_TERMINATE);
    conPuts(field);
    conPuts(" files.\n");
}

// The end of every archive run: its files closed and its tables released; failed checks end
// the program once the archive is complete.
void endArchiveRun(char givenCommand) {
    closeSessionFiles();
    freeSpecTables();
    settings.command = givenCommand;
    if (errorCount != 0) fatalError("Errors found", unsignedString(errorCount), EXIT_ERRORS_FOUND);
}

}  // namespace

void releaseInputBuffer() {
    std::free(inBuffer);
    inBuffer = nullptr;
}

void runArchiveSession(int commandIndex, int argc, char** argv) {
    const char givenCommand = settings.command;
    Run run{givenCommand, 0, givenCommand == 'C', nullptr};
    // Only the files this run creates are its own to delete.
    tempArchiveName[0] = '\0';
    flagListName[0] = '\0';
    if (run.command == 'C') {
        run.commentSource = commentSourceArgument(argc, argv);
        if (std::strlen(run.commentSource) >= sizeof currentEntry.name)
            fatalError("Can't open", run.commentSource, EXIT_OPEN_COMMENT);
    }

    if (!longOptions.quiet) {
        outText(COMMAND_TITLES[commandIndex]);
        outText(" ");
        outText(settings.archiveName);
        outText(".\n");
        outFlush();
    }

    if (run.command != 'C') {
        parseSwitches(argc, argv);
        for (int i = 0; i < skipSpecCount; ++i) upcaseName(skipSpecs[i]);
        conPuts("Scanning...");
        collectFileSpecs(run.command == 'A' || run.command == 'U', argc, argv);
        conClearLine(SCANNING_WIDTH);
        if (fileSpecCount == 0 && run.command != 'A' && run.command != 'U' && run.command != 'D') {
            addFileSpec("*.*", "");
            settings.matchAll = true;
        }
        // Patterns are compared with stored names in upper case; the files of a and u keep the
        // spelling typed, which is tried first on the host (their stored names are upper case).
        if (run.command != 'A' && run.command != 'U')
            for (int i = 0; i < fileSpecCount; ++i) upcaseName(fileSpecs[i]);
    }

    openArchive(run);
    settings.command = run.command;
    std::uint8_t hostSystem = HOST_MSDOS;
    if (inArchive != nullptr) {
        if (run.command == 'S') {
            if (isSfxName(settings.archiveName))
                fatalError("I don't think that a SFX should be changed so I'm terminating",
                           settings.archiveName, EXIT_SFX_CHANGE);
            createSelfExtractor();
            endArchiveRun(givenCommand);
            return;
        }
        hostSystem = checkArchiveHeader();
        if (longOptions.listFormat != LIST_TEXT)
            machineListArchive(longOptions.listFormat, settings.archiveName);
    }

    if (isChanging(run.command)) {
        createSessionFiles(hostSystem);
        // The archive, the temporary archive and the other working files never add themselves.
        if (run.command == 'A' || run.command == 'U') {
            const OwnFiles own = ownFiles();
            for (int i = 0; i < fileSpecCount; ++i)
                if (fileSpecs[i][0] != '\0' && isOwnFile(&own, fileSpecs[i], specOpenName(i)))
                    fileSpecs[i][0] = '\0';
        }
    }

    if (inArchive != nullptr) walkArchive(run);
    if ((run.command == 'A' || run.command == 'U') && breakCount == 0) addNewFiles(run);
    finishAddsAhead();
    if (run.handledCount != 0 && breakCount == 0 && tempArchiveName[0] != '\0') replaceArchive();
    if (run.handledCount != 0 && breakCount == 0 && flagListName[0] != '\0') runFlagPass();
    if (breakCount != 0) fatalError("^Break pressed", "", EXIT_BREAK);

    showResult(run);
    endArchiveRun(givenCommand);
}
