// The working files of one archive run: the temporary archive and the lock that keeps a second
// run in the same directory out of it, the flag list and its attribute pass, the replacement of
// the archive (rename in one step, or a synced copy beside it), and the clean-up of the run.
#include "frontend/session_files.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/format.h"
#include "archive/signature.h"
#include "archive/streams.h"
#include "codec/workspace.h"
#include "console/brk.h"
#include "console/conout.h"
#include "console/fatal.h"
#include "console/settings.h"
#include "dos/attr.h"
#include "dos/dir.h"
#include "dos/exec_mode.h"
#include "dos/file.h"
#include "dos/names.h"
#include "frontend/session.h"

// In-use marks: the first character is cleared when the file is not (or no longer) in use.
char tempArchiveName[] = "$TKAR$TK.TUK";
char flagListName[] = "$TK$$KT$.LST";

namespace {

constexpr const char* TEMP_ARCHIVE = "$TKAR$TK.TUK";
constexpr const char* FLAG_LIST = "$TK$$KT$.LST";
// The entry routine's list of archive names of a wildcard archive spec.
constexpr const char* ARCHIVE_LIST = "$TK$$TK$.LS2";
// The copy of the new archive made beside the archive when the rename cannot cross file
// systems; its own name, so that it never meets the temporary archive of a run there.
constexpr const char* COPY_NAME = "$TKAR$TK";
constexpr const char* COPY_EXT = ".NEW";
// The name shown for every failed write of the temporary archive.
constexpr const char* TEMP_WRITE_NAME = "temp arcfile";
// Length of "Copying..." for blanking the line again.
constexpr std::uint16_t COPYING_WIDTH = 10;

// Stream buffer of the temporary archive, allocated at first use and kept for the whole run.
unsigned char* outBuffer = nullptr;
// A read stream on the temporary archive that holds its lock from before the archive is
// truncated until it has been renamed or deleted.
DosFile* tempGuard = nullptr;
DosFile* flagList = nullptr;

[[noreturn]] void cantOpen(const char* name) {
    fatalError("Can't open", name, EXIT_OPEN_TEMP);
}
[[noreturn]] void cantWriteTemp() {
    fatalError("Can't write", TEMP_WRITE_NAME, EXIT_WRITE_TEMP);
}

// Takes the lock of the temporary archive before anything is written to it. A missing one is
// created empty first; an existing one is only opened, so a live run's file is never cut.
void lockTempArchive() {
    // A fixed name in a directory others may write to: never write through a planted link.
    if (dosPathHasLink(TEMP_ARCHIVE)) cantOpen(TEMP_ARCHIVE);
    tempGuard = dosOpen(TEMP_ARCHIVE, DOS_READ_BIN);
    if (tempGuard == nullptr) {
        DosFile* fresh = dosOpen(TEMP_ARCHIVE, DOS_WRITE_BIN);
        if (fresh == nullptr) cantOpen(TEMP_ARCHIVE);
        dosClose(fresh);
        tempGuard = dosOpen(TEMP_ARCHIVE, DOS_READ_BIN);
        if (tempGuard == nullptr) cantOpen(TEMP_ARCHIVE);
    }
    if (!dosTryLock(tempGuard)) cantOpen(TEMP_ARCHIVE);
}

void releaseTempLock() {
    if (tempGuard == nullptr) return;
    dosClose(tempGuard);
    tempGuard = nullptr;
}

bool sameName(const char* spec, const char* name) {
    return std::strcmp(spec, name) == 0 || dosSameFile(spec, name);
}

// Writes the new archive into a file beside the archive, syncs it and renames it over the
// archive, so that the archive's name never holds a partial copy. Ends the program on failure.
void copyBesideArchive() {
    conPuts("\rCopying...");
    const char* archive = settings.archiveName;
    char* parts = static_cast<char*>(std::malloc(5 * DOS_PATH_MAX));
    if (parts == nullptr) fatalError("Out of memory", "", EXIT_MEMORY);
    char* drive = parts;
    char* dir = parts + DOS_PATH_MAX;
    char* name = parts + 2 * DOS_PATH_MAX;
    char* ext = parts + 3 * DOS_PATH_MAX;
    char* beside = parts + 4 * DOS_PATH_MAX;
    dosSplitPath(archive, drive, dir, name, ext);
    if (!dosMergePath(beside, DOS_PATH_MAX, drive, dir, COPY_NAME, COPY_EXT))
        fatalError("Can't create", archive, EXIT_CREATE_ARCHIVE);

    // Whatever stands under the copy's name is left over from a failed run, or planted.
    dosDelete(beside);
    DosFile* from = dosOpen(TEMP_ARCHIVE, DOS_READ_BIN);
    DosFile* to = from != nullptr ? dosOpen(beside, DOS_WRITE_BIN) : nullptr;
    if (to == nullptr) fatalError("Can't create", archive, EXIT_CREATE_ARCHIVE);
    bool ok = true;
    for (;;) {
        std::uint32_t n = dosRead(from, window, COPY_CHUNK);
        if (n == 0) break;
        if (dosWrite(to, window, n) != n) {
            ok = false;
            break;
        }
    }
    ok = ok && !dosError(from) && dosSync(to);
    ok = dosClose(to) == 0 && ok;
    dosCopyMode(archive, beside);
    dosClose(from);
    if (!ok) {
        dosDelete(beside);
        fatalError("Can't write", archive, EXIT_WRITE_ARCHIVE);
    }
    if (!dosRename(beside, archive)) {
        dosDelete(beside);
        fatalError("Can't create", archive, EXIT_CREATE_ARCHIVE);
    }
    std::free(parts);
    dosDelete(TEMP_ARCHIVE);
    conClearLine(COPYING_WIDTH);
}

}  // namespace

void createSessionFiles(std::uint8_t hostSystem) {
    // An archive that goes by one of the working files' names would be cut by their creation.
    if (sameName(settings.archiveName, TEMP_ARCHIVE)) cantOpen(TEMP_ARCHIVE);
    if (sameName(settings.archiveName, FLAG_LIST)) cantOpen(FLAG_LIST);
    lockTempArchive();
    tempArchiveName[0] = TEMP_ARCHIVE[0];
    outArchive = dosOpen(TEMP_ARCHIVE, DOS_WRITE_BIN);
    if (outArchive == nullptr) cantOpen(TEMP_ARCHIVE);
    if (outBuffer == nullptr)
        outBuffer = static_cast<unsigned char*>(std::malloc(STREAM_BUFFER_SIZE));
    if (outBuffer != nullptr) dosSetBuffer(outArchive, outBuffer, STREAM_BUFFER_SIZE);

    unsigned char header[ARCHIVE_HEADER_SIZE];
    makeSignature(reinterpret_cast<char*>(header));
    header[SIGNATURE_SIZE] = hostSystem;
    header[SIGNATURE_SIZE + 1] = FORMAT_BYTE;
    if (dosWrite(outArchive, header, ARCHIVE_HEADER_SIZE) != ARCHIVE_HEADER_SIZE) cantWriteTemp();

    if (settings.flags & (FLAG_SET_ARCH_AFTER | FLAG_RESET_ARCH_AFTER)) {
        // Only this run may use the list now (it holds the temporary archive's lock); one
        // standing there is stale, or a planted link.
        dosDelete(FLAG_LIST);
        flagList = dosOpen(FLAG_LIST, DOS_WRITE_TEXT);
        if (flagList == nullptr) cantOpen(FLAG_LIST);
        flagListName[0] = FLAG_LIST[0];
    }
}

bool isOwnFile(const char* spec) {
    return sameName(spec, settings.archiveName) || sameName(spec, TEMP_ARCHIVE) ||
           sameName(spec, FLAG_LIST) || sameName(spec, ARCHIVE_LIST);
}

void noteForFlagPass(const char* path) {
    if (flagList == nullptr) return;
    // One path per line: a name that holds a line feed would name other files when read back.
    if (std::strchr(path, '\n') != nullptr) return;
    dosPuts(flagList, path);
    dosPuts(flagList, "\n");
}

void replaceArchive() {
    dosPutc(outArchive, BLOCK_END);
    bool ok = !dosError(outArchive) && dosSync(outArchive);
    ok = dosClose(outArchive) == 0 && ok;
    outArchive = nullptr;
    if (!ok) cantWriteTemp();
    if (inArchive != nullptr) {
        dosClose(inArchive);
        inArchive = nullptr;
        // The rebuilt archive keeps the permissions of the one it replaces.
        dosCopyMode(settings.archiveName, TEMP_ARCHIVE);
    }
    if (!dosRename(TEMP_ARCHIVE, settings.archiveName)) copyBesideArchive();
    releaseTempLock();
    tempArchiveName[0] = '\0';
}

void runFlagPass() {
    dosClose(flagList);
    flagList = nullptr;
    DosFile* list = dosOpen(FLAG_LIST, DOS_READ_TEXT);
    if (list == nullptr) {
        conPuts(
            "\nWarning! Couldn't open temp-file, so I'm not able to raise/sink the "
            "archive-flags!\n");
        return;
    }
    const bool raise =
        (settings.flags & (FLAG_SET_ARCH_AFTER | FLAG_RESET_ARCH_AFTER)) == FLAG_SET_ARCH_AFTER;
    conPuts(raise ? "Raising" : "Sinking");
    conPuts(" archive-flags...");
    char* line = static_cast<char*>(std::malloc(DOS_PATH_MAX + 1));
    if (line == nullptr) fatalError("Out of memory", "", EXIT_MEMORY);
    while (breakCount == 0 && dosReadLine(list, line, DOS_PATH_MAX + 1) != nullptr) {
        std::size_t n = std::strlen(line);
        if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
        // Only the attribute changes: the file's time stays exactly as it is.
        std::uint8_t attributes;
        if (!dosGetAttr(line, &attributes)) continue;
        std::uint8_t wanted = raise ? static_cast<std::uint8_t>(attributes | DOS_ATTR_ARCHIVE)
                                    : static_cast<std::uint8_t>(attributes & ~DOS_ATTR_ARCHIVE);
        if (wanted != attributes) dosSetAttr(line, wanted);
    }
    std::free(line);
    dosClose(list);
    dosDelete(FLAG_LIST);
    flagListName[0] = '\0';
    conPuts("     Done.\n");
}

void closeSessionFiles() {
    if (tempArchiveName[0] != '\0') {
        if (outArchive != nullptr) {
            dosClose(outArchive);
            outArchive = nullptr;
        }
        // Deleted while still locked, so no other run can take it over half-way.
        dosDelete(TEMP_ARCHIVE);
        tempArchiveName[0] = '\0';
    }
    releaseTempLock();
    if (flagListName[0] != '\0') {
        if (flagList != nullptr) {
            dosClose(flagList);
            flagList = nullptr;
        }
        dosDelete(FLAG_LIST);
        flagListName[0] = '\0';
    }
    if (inArchive != nullptr) {
        dosClose(inArchive);
        inArchive = nullptr;
    }
    releaseInputBuffer();
}
