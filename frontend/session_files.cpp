// The working files of one archive run: the lock on the archive that keeps every other run out of
// it, the temporary archive and the flag list beside it (unique names), the attribute pass, the
// replacement of the archive in one rename, and the clean-up of the run.
#include "frontend/session_files.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/format.h"
#include "archive/signature.h"
#include "archive/streams.h"
#include "console/brk.h"
#include "console/conout.h"
#include "console/fatal.h"
#include "dos/attr.h"
#include "dos/dir.h"
#include "dos/file.h"
#include "dos/names.h"
#include "dos/workfile.h"
#include "frontend/session.h"
#include "frontend/settings.h"

// In-use marks: the first character is cleared when the file is not (or no longer) in use.
char tempArchiveName[] = "$TKAR$TK.TUK";
char flagListName[] = "$TK$$KT$.LST";

namespace {

// The working files' names as messages show them.
constexpr const char* TEMP_ARCHIVE = "$TKAR$TK.TUK";
constexpr const char* FLAG_LIST = "$TK$$KT$.LST";
// The entry routine's list of archive names of a wildcard archive spec (on disk in the working
// directory with a tail of its own, as the others).
constexpr const char* ARCHIVE_LIST = "$TK$$TK$.LS2";
// Their names on disk, beside the archive, each followed by a random tail: every run has its own,
// and the new archive is renamed into place within one directory.
constexpr const char* TEMP_STEM = "$tkar$tk.tuk";
constexpr const char* FLAG_STEM = "$tk$$kt$.lst";
// The name shown for every failed write of the temporary archive.
constexpr const char* TEMP_WRITE_NAME = "temp arcfile";
constexpr const char* SFX_CHANGE_MESSAGE =
    "I don't think that a SFX should be changed so I'm terminating";

// Stream buffer of the temporary archive, allocated at first use and kept for the whole run.
unsigned char* outBuffer = nullptr;
DosWorkFile tempFile;
DosWorkFile flagFile;
DosFile* flagList = nullptr;
// A working file's name in the archive's directory, for the messages.
char shownName[DOS_PATH_MAX];

// Where the name part of a path starts: after its last separator of either kind, else after a
// drive prefix.
const char* namePartOf(const char* path) {
    const char* name = path;
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':')
        name = path + 2;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// "Can't open" for a working file, named as it would lie in the archive's directory (just its
// name when the archive lies in the working directory).
[[noreturn]] void cantOpen(const char* name) {
    const char* archive = settings.archiveName;
    const std::size_t dir = static_cast<std::size_t>(namePartOf(archive) - archive);
    const char* shown = name;
    if (dir + std::strlen(name) < sizeof shownName) {
        std::memcpy(shownName, archive, dir);
        std::strcpy(shownName + dir, name);
        shown = shownName;
    }
    fatalError("Can't open", shown, EXIT_OPEN_TEMP);
}
[[noreturn]] void cantWriteTemp() {
    fatalError("Can't write", TEMP_WRITE_NAME, EXIT_WRITE_TEMP);
}

}  // namespace

bool isWorkingName(const char* spec) {
    const char* name = namePartOf(spec);
    const char* const workingNames[] = {TEMP_ARCHIVE, FLAG_LIST, ARCHIVE_LIST};
    for (const char* working : workingNames) {
        std::size_t i = 0;
        for (; working[i] != '\0'; ++i) {
            char c = name[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != working[i]) break;
        }
        if (working[i] == '\0' && (name[i] == '\0' || name[i] == '.')) return true;
    }
    return false;
}

namespace {}  // namespace

DosFile* openArchiveToChange() {
    if (isSfxName(settings.archiveName))
        fatalError(SFX_CHANGE_MESSAGE, settings.archiveName, EXIT_SFX_CHANGE);
    DosFile* archive = nullptr;
    switch (dosOpenLocked(settings.archiveName, &archive)) {
        case DOS_LOCK_TAKEN:
            break;
        case DOS_LOCK_MISSING:
            return nullptr;
        case DOS_LOCK_NO_OPEN:
            fatalError("Can't open", settings.archiveName, EXIT_OPEN_ARCHIVE);
        case DOS_LOCK_BUSY:
        case DOS_LOCK_FAILED:
            cantOpen(TEMP_ARCHIVE);
    }
    // A read-only archive is not replaced, as on DOS.
    if (dosIsReadOnly(archive))
        fatalError("Can't create", settings.archiveName, EXIT_CREATE_ARCHIVE);
    return archive;
}

bool isSfxName(const char* name) {
    std::size_t n = std::strlen(name);
    if (n < 4) return false;
    const char* ext = name + n - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 'e' && (ext[2] | 0x20) == 'x' &&
           (ext[3] | 0x20) == 'e';
}

void createSessionFiles(std::uint8_t hostSystem) {
    outArchive = dosCreateWorkFile(settings.archiveName, TEMP_STEM, DOS_WRITE_BIN, &tempFile);
    if (outArchive == nullptr) cantOpen(TEMP_ARCHIVE);
    tempArchiveName[0] = TEMP_ARCHIVE[0];
    if (outBuffer == nullptr)
        outBuffer = static_cast<unsigned char*>(std::malloc(STREAM_BUFFER_SIZE));
    if (outBuffer != nullptr) dosSetBuffer(outArchive, outBuffer, STREAM_BUFFER_SIZE);
    // Written out as it grows, so that the flush before the rename has little left to do.
    dosWriteBehind(outArchive);

    unsigned char header[ARCHIVE_HEADER_SIZE];
    makeSignature(reinterpret_cast<char*>(header));
    header[SIGNATURE_SIZE] = hostSystem;
    header[SIGNATURE_SIZE + 1] = FORMAT_BYTE;
    if (dosWrite(outArchive, header, ARCHIVE_HEADER_SIZE) != ARCHIVE_HEADER_SIZE) cantWriteTemp();

    if (settings.flags & (FLAG_SET_ARCH_AFTER | FLAG_RESET_ARCH_AFTER)) {
        flagList = dosCreateWorkFile(settings.archiveName, FLAG_STEM, DOS_WRITE_TEXT, &flagFile);
        if (flagList == nullptr) cantOpen(FLAG_LIST);
        flagListName[0] = FLAG_LIST[0];
    }
}

OwnFiles ownFiles() {
    OwnFiles own{};
    own.archiveExists = dosFileId(settings.archiveName, &own.archive);
    return own;
}

bool isOwnFile(const OwnFiles* own, const char* spec, const char* openName) {
    if (std::strcmp(spec, settings.archiveName) == 0 || isWorkingName(spec)) return true;
    DosFileId id;
    return own->archiveExists && dosFileId(openName, &id) && id.device == own->archive.device &&
           id.inode == own->archive.inode;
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
    // The rebuilt archive keeps the permissions of the one it replaces.
    if (inArchive != nullptr) dosTakeMode(outArchive, inArchive);
    bool ok = !dosError(outArchive) && dosSync(outArchive);
    ok = dosClose(outArchive) == 0 && ok;
    outArchive = nullptr;
    if (!ok) cantWriteTemp();
    // Flushing a large archive takes a while; a break that came meanwhile still keeps the old
    // archive, as one before the flush does. From the rename on, the new archive stands.
    if (breakCount != 0) return;
    // One rename, while the old archive is still locked. A new archive never replaces one that
    // another run has made meanwhile.
    if (dosPlaceWorkFile(&tempFile, settings.archiveName, inArchive) != DOS_PLACED)
        fatalError("Can't create", settings.archiveName, EXIT_CREATE_ARCHIVE);
    tempArchiveName[0] = '\0';
    // The lock goes with the old archive, now that nobody can read it under its name.
    if (inArchive != nullptr) {
        dosClose(inArchive);
        inArchive = nullptr;
    }
}

void runFlagPass() {
    dosClose(flagList);
    flagList = nullptr;
    DosFile* list = dosReopenWorkFile(&flagFile, DOS_READ_TEXT);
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
    dosDeleteWorkFile(&flagFile);
    flagListName[0] = '\0';
    conPuts("     Done.\n");
}

void closeSessionFiles() {
    if (tempArchiveName[0] != '\0') {
        if (outArchive != nullptr) {
            dosClose(outArchive);
            outArchive = nullptr;
        }
        dosDeleteWorkFile(&tempFile);
        tempArchiveName[0] = '\0';
    }
    if (flagListName[0] != '\0') {
        if (flagList != nullptr) {
            dosClose(flagList);
            flagList = nullptr;
        }
        dosDeleteWorkFile(&flagFile);
        flagListName[0] = '\0';
    }
    if (inArchive != nullptr) {
        dosClose(inArchive);
        inArchive = nullptr;
    }
    releaseInputBuffer();
}
