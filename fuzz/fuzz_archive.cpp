// libFuzzer target: arbitrary bytes walked as an archive, the way l, t and d walk one – archive
// header (or the signature search behind a stub), block reader, comment, special blocks, entry
// listing, entry test with decoding and CRC, and copying every block into a new archive – all
// through memory streams. A copy that completes must itself walk cleanly, entry for entry.
//
// Error exit: the program's fatalError ends the process, which the fuzzer would take for a crash.
// This target links its own fatalError in place of the library's (the library's object is then
// never pulled in) and returns to the walk with longjmp; the exit codes a damaged archive may
// end with are expected, anything else aborts so that the fuzzer reports it.
#include <fcntl.h>
#include <setjmp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/block_io.h"
#include "archive/comment.h"
#include "archive/crc32.h"
#include "archive/extract.h"
#include "archive/format.h"
#include "archive/listing.h"
#include "archive/signature.h"
#include "archive/streams.h"
#include "codec/stream_tables.h"
#include "console/brk.h"
#include "console/dos_settings.h"
#include "console/fatal.h"
#include "console/settings.h"
#include "dos/country.h"
#include "dos/file.h"

namespace {

jmp_buf walkExit;
bool walking = false;

// Exit codes that reading a damaged archive may end with.
bool expectedExit(int code) {
    switch (code) {
        case EXIT_READ:
        case EXIT_HEADER_SUM:
        case EXIT_HEADER_SIZE:
        case EXIT_NOT_ARCHIVE:
        case EXIT_NOT_DOS:
        case EXIT_CORRUPT_ARCHIVE:
            return true;
        default:
            return false;
    }
}

unsigned char stubScan[SFX_SCAN_SIZE];

// One walk over the bytes with the command's per-entry work: 'L' lists, 'T' tests, 'D' (with
// nothing selected) copies every entry and the comment into `copy`. Returns the number of
// entries walked, or -1 when the walk ended in an error exit.
long walk(const std::uint8_t* data, std::size_t size, char command, DosFile* copy = nullptr) {
    resetSettings();
    settings.command = command;
    std::strcpy(settings.archiveName, "FUZZ.TUK");
    errorCount = 0;
    listTotalOriginal = 0;
    listTotalCompressed = 0;
    DosFile* in = dosMemOpen(data, static_cast<std::uint32_t>(size));
    inArchive = in;
    outArchive = copy;
    long entries = -1;
    if (setjmp(walkExit) == 0) {
        walking = true;
        int host = readArchiveHeader();
        if (host < 0 && seekArchiveBehindStub(in, stubScan)) host = readArchiveHeader();
        if (host < 0) fatalError("Unknown type of archive", settings.archiveName, EXIT_NOT_ARCHIVE);
        if (host != HOST_MSDOS) fatalError("This version can only handle", nullptr, EXIT_NOT_DOS);
        if (copy != nullptr) {
            char header[ARCHIVE_HEADER_SIZE];
            makeSignature(header);
            header[SIGNATURE_SIZE] = static_cast<char>(HOST_MSDOS);
            header[SIGNATURE_SIZE + 1] = static_cast<char>(FORMAT_BYTE);
            dosWrite(copy, header, ARCHIVE_HEADER_SIZE);
        }
        std::uint32_t handled = 0;
        for (;;) {
            const int type = readBlock();
            if (type == BLOCK_END) break;
            if (type == BLOCK_COMMENT) {
                readComment();
            } else if (type <= BLOCK_SPECIAL_LAST) {
                skipSpecialBlock();
            } else if (command == 'T') {
                testEntry();
                ++handled;
            } else if (command == 'D') {
                copyEntry();
                ++handled;
            } else {
                if (handled == 0) listHeader();
                listTotalOriginal += currentEntry.originalSize;
                listTotalCompressed += currentEntry.compressedSize;
                listEntry();
                skipBytes(currentEntry.compressedSize);
                ++handled;
            }
        }
        if (command == 'L') listTotals(handled);
        if (copy != nullptr) dosPutc(copy, BLOCK_END);
        entries = handled;
    }
    walking = false;
    dosClose(in);
    inArchive = nullptr;
    outArchive = nullptr;
    return entries;
}

}  // namespace

[[noreturn]] void fatalError(const char* message, const char* name, int code) {
    (void)message;
    (void)name;
    if (!walking || !expectedExit(code)) abort();
    longjmp(walkExit, code);
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The program's console is the controlling terminal; give it up so that console text goes to
    // standard error, and have libFuzzer close that (it keeps its own copy for its reports).
    if (getsid(0) != getpid()) {
        int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0) {
            ioctl(tty, TIOCNOTTY);
            close(tty);
        }
    }
    bool haveMask = false;
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-close_fd_mask=", 15) == 0) haveMask = true;
    if (!haveMask) {
        static char mask[] = "-close_fd_mask=3";
        char** args = static_cast<char**>(std::malloc(sizeof(char*) * (*argc + 2)));
        args[0] = (*argv)[0];
        args[1] = mask;
        for (int i = 1; i < *argc; ++i) args[i + 1] = (*argv)[i];
        args[*argc + 1] = nullptr;
        *argc += 1;
        *argv = args;
    }
    dosInit();
    initDosSettings();
    crc32Init();
    breakCount = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1u << 20) return 0;
    walk(data, size, 'L');
    walk(data, size, 'T');
    DosFile* copy = dosMemCreate();
    const long copied = walk(data, size, 'D', copy);
    if (copied >= 0) {
        std::uint32_t n = 0;
        const unsigned char* bytes = dosMemData(copy, &n);
        // What the update path writes, the reader must take back whole.
        if (walk(bytes, n, 'L') != copied) abort();
    }
    dosClose(copy);
    return 0;
}
