// Reading an archive: the archive header, the block sequence with the entry header checks, and
// moving over entries and special blocks; also the search for an archive behind a stub.
#include <cstring>

#include "archive/block_io.h"
#include "archive/entry_parse.h"
#include "archive/format.h"
#include "archive/signature.h"
#include "archive/streams.h"
#include "console/brk.h"
#include "console/fatal.h"

int readBlockChecked(HeaderCheck* check) {
    *check = HEADER_OK;
    int type = dosGetc(inArchive);
    if (type < 0 || breakPending()) return BLOCK_END;
    if (type <= BLOCK_SPECIAL_LAST) return type;

    int sum = dosGetc(inArchive);
    unsigned char header[FIXED_HEADER_SIZE + MAX_NAME_LENGTH];
    // A header cut short by the end of the file: the block sequence ends there.
    if (sum < 0 || dosRead(inArchive, header, static_cast<std::uint32_t>(type)) !=
                       static_cast<std::uint32_t>(type))
        return BLOCK_END;
    if (breakPending()) return BLOCK_END;

    EntryHeader& e = currentEntry;
    *check = parseEntryHeader(header, type, sum, &e);
    if (*check != HEADER_OK) return BLOCK_END;

    for (char* p = e.name; *p != '\0'; ++p)
        if (*p == foreignSep) *p = pathSep;
    return type;
}

void failHeaderCheck(HeaderCheck check) {
    if (check == HEADER_BAD_SUM) fatalError("Header sum error", nullptr, EXIT_HEADER_SUM);
    fatalError("Header corrupted (compressed size > original size)", nullptr, EXIT_HEADER_SIZE);
}

int readBlock() {
    HeaderCheck check;
    const int type = readBlockChecked(&check);
    if (check != HEADER_OK) failHeaderCheck(check);
    return type;
}

void skipSpecialBlock() {
    int lo = dosGetc(inArchive);
    int hi = dosGetc(inArchive);
    // A length cut off by the end of the file leaves the stream at its end; the next readBlock
    // then sees the end of the archive.
    if (lo < 0 || hi < 0) return;
    skipBytes(static_cast<std::uint32_t>(lo | hi << 8));
}

void skipBytes(std::uint32_t n) {
    dosSeek(inArchive, static_cast<std::int64_t>(n), DOS_SEEK_CUR);
}

bool seekArchiveBehindStub(DosFile* f, unsigned char* scratch) {
    if (!dosSeek(f, 0, DOS_SEEK_SET)) return false;
    std::uint32_t got = dosRead(f, scratch, SFX_SCAN_SIZE);
    long at = findSignature(scratch, static_cast<long>(got));
    if (at < 0) return false;
    return dosSeek(f, at, DOS_SEEK_SET);
}

int readArchiveHeader() {
    unsigned char header[ARCHIVE_HEADER_SIZE];
    char signature[SIGNATURE_SIZE];
    makeSignature(signature);
    // A file too short to hold the whole archive header is no archive either.
    if (dosRead(inArchive, header, ARCHIVE_HEADER_SIZE) != ARCHIVE_HEADER_SIZE ||
        std::memcmp(header, signature, SIGNATURE_SIZE) != 0)
        return -1;
    return header[SIGNATURE_SIZE];
}
