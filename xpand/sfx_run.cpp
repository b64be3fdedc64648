// The self-extractor's walk: opening its own file, finding the archive behind the stub, moving
// to the destination directory, and going through the blocks. Owns the own file's stream buffer.
#include <cstdlib>
#include <cstring>

#include "archive/block_io.h"
#include "archive/format.h"
#include "archive/make_dirs.h"
#include "archive/streams.h"
#include "archive/workspace.h"
#include "console/brk.h"
#include "console/conout.h"
#include "console/fatal.h"
#include "dos/dir.h"
#include "dos/limits.h"
#include "dos/names.h"
#include "xpand/sfx.h"

namespace {

unsigned char* streamBuffer;  // STREAM_BUFFER_SIZE bytes, attached to the own file

// A comment block after its type byte: textLengthPlus7 and storedLength (u16 each), then the
// method byte and the CRC, then storedLength data bytes.
constexpr int COMMENT_LENGTHS_SIZE = 4;
constexpr std::uint32_t COMMENT_AFTER_LENGTHS = COMMENT_HEADER_SIZE - 1 - COMMENT_LENGTHS_SIZE;

void skipComment() {
    int bytes[COMMENT_LENGTHS_SIZE];
    for (int& b : bytes) b = dosGetc(inArchive);
    if (bytes[3] < 0) return;  // cut short: the next read sees the end
    std::uint32_t storedLength = static_cast<std::uint32_t>(bytes[2] | bytes[3] << 8);
    skipBytes(COMMENT_AFTER_LENGTHS + storedLength);
}

// Makes the destination directory (with its parents) and moves into it. The name is the host's
// (UTF-8) as typed on the command line.
void enterDestination(const char* destDir) {
    char dosName[DOS_PATH_MAX];
    const std::size_t n = std::strlen(destDir);
    if (!dosNameFromHost(destDir, dosName, sizeof dosName - 1) || n == 0)
        fatalError("Can't create", destDir, EXIT_CREATE_OUTPUT);
    std::size_t used = std::strlen(dosName);
    dosName[used] = '/';
    dosName[used + 1] = '\0';
    makeParentDirs(dosName, '/');
    dosName[used] = '\0';
    if (!dosChangeDir(dosName)) fatalError("Can't create", destDir, EXIT_CREATE_OUTPUT);
}

}  // namespace

void sfxRun(SfxMode mode, const char* destDir) {
    inArchive = dosOpen(sfxOwnPath, DOS_READ_BIN);
    if (inArchive == nullptr) fatalError("Can't open", sfxOwnPath, EXIT_OPEN_ARCHIVE);
    if (streamBuffer == nullptr)
        streamBuffer = static_cast<unsigned char*>(std::malloc(STREAM_BUFFER_SIZE));
    if (streamBuffer != nullptr) dosSetBuffer(inArchive, streamBuffer, STREAM_BUFFER_SIZE);

    static_assert(SFX_SCAN_SIZE <= WINDOW_SIZE, "the signature is searched in the window");
    if (!seekArchiveBehindStub(inArchive, window))
        fatalError("Unknown type of archive", sfxOwnPath, EXIT_NOT_ARCHIVE);
    int hostSystem = readArchiveHeader();
    if (hostSystem < 0) fatalError("Unknown type of archive", sfxOwnPath, EXIT_NOT_ARCHIVE);
    if (hostSystem != HOST_MSDOS) fatalError("Knows only MS-DOS!\n", nullptr, EXIT_NOT_DOS);
    // The own file is open by now, so a relative own path does not matter any more.
    if (destDir != nullptr && mode == SFX_EXTRACT) enterDestination(destDir);

    int type;
    do {
        type = readBlock();
        if (type == BLOCK_COMMENT)
            skipComment();
        else if (type > BLOCK_COMMENT && type <= BLOCK_SPECIAL_LAST)
            skipSpecialBlock();
        else if (type > BLOCK_SPECIAL_LAST && mode == SFX_LIST)
            sfxListEntry();
        else if (type > BLOCK_SPECIAL_LAST && mode == SFX_TEST)
            sfxTestEntry();
        else if (type > BLOCK_SPECIAL_LAST)
            sfxExtractEntry();
    } while (type != BLOCK_END && breakCount == 0);

    if (breakCount != 0) fatalError("^Break pressed", nullptr, EXIT_BREAK);
    if (sfxTestFailures != 0)
        fatalError("Errors found", unsignedString(sfxTestFailures), EXIT_ERRORS_FOUND);
    sfxClose();
}

void sfxClose() {
    if (inArchive != nullptr) dosClose(inArchive);
    inArchive = nullptr;
    std::free(streamBuffer);
    streamBuffer = nullptr;
}
