// The s command: writes a self-extracting program made of the stub (sfx or xpand, found beside
// tuk or in the installed stub directory) followed by the archive, byte for byte, with the
// archive's date, time and attributes.
#include "frontend/sfx_create.h"

#include <cstring>

#include "archive/fileinfo.h"
#include "archive/format.h"
#include "archive/streams.h"
#include "archive/workspace.h"
#include "console/conout.h"
#include "console/dos_settings.h"
#include "console/fatal.h"
#include "dos/console_io.h"
#include "dos/dir.h"
#include "dos/exec_mode.h"
#include "dos/names.h"
#include "frontend/entry.h"
#include "frontend/settings.h"

namespace {

constexpr const char* STUB_STEM_SFX = "SFX";
constexpr const char* STUB_STEM_XPAND = "XPAND";
constexpr const char* PROGRAM_EXTENSION = ".EXE";
// The stub's own bytes plus the six signature bytes must lie in the scanned start of the file.
constexpr std::int64_t STUB_MAX_SIZE = SFX_SCAN_SIZE - SIGNATURE_SIZE;
static_assert(SFX_SCAN_SIZE <= WINDOW_SIZE, "the stub is copied through the window in one read");
constexpr std::uint16_t PERCENT_WIDTH = 3;  // what showPercent leaves on the line
// Where an installed tuk finds its stubs, relative to its own directory (the build passes the
// path from the installed bin directory to the stub directory under libexec).
#ifndef TUK_STUB_DIR_FROM_BIN
#define TUK_STUB_DIR_FROM_BIN "../libexec/tuk"
#endif
constexpr const char* STUB_DIR_FROM_BIN = TUK_STUB_DIR_FROM_BIN "/";

// Path parts of one split, each with the host's room.
struct PathParts {
    char drive[DOS_PATH_MAX];
    char dir[DOS_PATH_MAX];
    char name[DOS_PATH_MAX];
    char ext[DOS_PATH_MAX];
};
PathParts parts;  // too big for the stack of a small program; used once per run
char stubPath[DOS_PATH_MAX];
char installedStubPath[DOS_PATH_MAX];
char installedStubDir[DOS_PATH_MAX];
char sourceArchive[DOS_PATH_MAX];

// A failure while the new program is being written: the incomplete program is removed, since
// it could not find its archive, and the run ends.
[[noreturn]] void failOutput(DosFile* out, const char* message, const char* name, int code) {
    dosClose(out);
    dosDelete(settings.archiveName);
    fatalError(message, name, code);
}

}  // namespace

void createSelfExtractor() {
    char ownPath[DOS_PATH_MAX];
    const char* argv0 = programArgv != nullptr ? programArgv[0] : nullptr;
    if (!dosOwnPath(ownPath, sizeof ownPath, argv0 != nullptr ? argv0 : "tuk")) ownPath[0] = '\0';
    dosSplitPath(ownPath, parts.drive, parts.dir, parts.name, parts.ext);
    const char* stem = (settings.flags & FLAG_XPAND) ? STUB_STEM_XPAND : STUB_STEM_SFX;
    if (!dosMergePath(stubPath, sizeof stubPath, parts.drive, parts.dir, stem, parts.ext))
        fatalError("Can't open", stem, EXIT_OPEN_STUB);
    DosFile* stub = dosOpen(stubPath, DOS_READ_BIN);
    // Not beside tuk: the stub directory of an installed tuk. A failure names the first place.
    if (stub == nullptr &&
        std::strlen(parts.dir) + std::strlen(STUB_DIR_FROM_BIN) < sizeof installedStubDir) {
        std::strcpy(installedStubDir, parts.dir);
        std::strcat(installedStubDir, STUB_DIR_FROM_BIN);
        if (dosMergePath(installedStubPath, sizeof installedStubPath, parts.drive, installedStubDir,
                         stem, parts.ext)) {
            stub = dosOpen(installedStubPath, DOS_READ_BIN);
            if (stub != nullptr) std::strcpy(stubPath, installedStubPath);
        }
    }
    if (stub == nullptr) fatalError("Can't open", stubPath, EXIT_OPEN_STUB);
    std::int64_t stubLength = dosLength(stub);
    if (stubLength < 0) fatalError("Can't read", stubPath, EXIT_READ);
    if (stubLength > STUB_MAX_SIZE)
        fatalError("Stub too large to find its archive", stubPath, EXIT_OPEN_STUB);

    FileInfo archiveInfo;
    getFileInfo(settings.archiveName, &archiveInfo);
    std::strcpy(sourceArchive, settings.archiveName);
    dosSplitPath(settings.archiveName, parts.drive, parts.dir, parts.name, parts.ext);
    if (!dosMergePath(settings.archiveName, sizeof settings.archiveName, parts.drive, parts.dir,
                      parts.name, PROGRAM_EXTENSION))
        fatalError("Can't create", sourceArchive, EXIT_CREATE_SFX);

    DosFile* existing = dosOpen(settings.archiveName, DOS_READ_BIN);
    if (existing != nullptr) {
        dosClose(existing);
        // Once "all" was answered, every later question of the run is answered yes.
        const bool allBefore = (settings.flags & OVERWRITE_ALWAYS) != 0;
        bool all = allBefore;
        if (!askYesNoAll("Overwrite ", settings.archiveName, &all))
            fatalError("Terminated by user", nullptr, EXIT_BREAK);
        if (all && !allBefore)
            settings.flags =
                static_cast<std::uint16_t>((settings.flags & ~OVERWRITE_MASK) | OVERWRITE_ALWAYS);
    }
    DosFile* out = dosOpen(settings.archiveName, DOS_WRITE_BIN);
    if (out == nullptr) fatalError("Can't create", settings.archiveName, EXIT_CREATE_SFX);

    std::int64_t archiveLength = dosLength(inArchive);
    std::uint32_t total =
        static_cast<std::uint32_t>(stubLength) + static_cast<std::uint32_t>(archiveLength);
    std::uint32_t left = total;
    showPercent(left, total);

    std::uint32_t got = dosRead(stub, window, SFX_SCAN_SIZE);
    bool stubFailed = dosError(stub);
    dosClose(stub);
    if (stubFailed) failOutput(out, "Can't read", stubPath, EXIT_READ);
    if (dosWrite(out, window, got) != got)
        failOutput(out, "Can't write", settings.archiveName, EXIT_WRITE_OUTPUT);
    left -= got;
    showPercent(left, total);
    while ((got = dosRead(inArchive, window, COPY_CHUNK)) != 0) {
        if (dosWrite(out, window, got) != got)
            failOutput(out, "Can't write", settings.archiveName, EXIT_WRITE_OUTPUT);
        left -= got;
        showPercent(left, total);
    }
    if (dosError(inArchive)) failOutput(out, "Can't read", sourceArchive, EXIT_READ);
    if (dosClose(out) != 0) {
        dosDelete(settings.archiveName);
        fatalError("Can't write", settings.archiveName, EXIT_WRITE_OUTPUT);
    }
    conClearLine(PERCENT_WIDTH);

    // Execute permission first: a read-only attribute then takes only the write bits away.
    dosMakeExecutable(settings.archiveName);
    setFileInfo(settings.archiveName, &archiveInfo);
    dosClose(inArchive);
    inArchive = nullptr;
}
