// Writing an archive: entry headers with their sum, checksummed writes of file data, and copying
// an entry unchanged from the input archive to the temporary archive.
#include <cstring>

#include "archive/block_io.h"
#include "archive/crc32.h"
#include "archive/format.h"
#include "archive/streams.h"
#include "archive/workspace.h"
#include "console/fatal.h"

namespace {

// How write errors name the temporary archive.
constexpr const char* TEMP_ARCHIVE_LABEL = "temp arcfile";
static_assert(COPY_CHUNK <= WINDOW_SIZE, "entries are copied through the window");

inline void put16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(unsigned char* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Lays out the headerLength header bytes of currentEntry (method to the end of the name).
int assembleHeader(unsigned char* out) {
    const EntryHeader& e = currentEntry;
    out[0] = e.method;
    put32(out + 1, e.compressedSize);
    put32(out + 5, e.originalSize);
    put16(out + 9, e.time);
    put16(out + 11, e.date);
    out[13] = e.attributes;
    put32(out + 14, e.crc);
    int nameLength = e.headerLength - FIXED_HEADER_SIZE;
    if (nameLength < 0) nameLength = 0;
    std::memcpy(out + FIXED_HEADER_SIZE, e.name, static_cast<std::size_t>(nameLength));
    return FIXED_HEADER_SIZE + nameLength;
}

std::uint8_t sumOf(const unsigned char* bytes, int n) {
    unsigned sum = 0;
    for (int i = 0; i < n; ++i) sum += bytes[i];
    return static_cast<std::uint8_t>(sum);
}

}  // namespace

std::uint32_t writeCounted(const void* data, std::uint32_t n, DosFile* out, std::uint32_t* crc) {
    *crc = crc32Update(*crc, data, n);
    return dosWrite(out, data, n);
}

std::uint8_t headerSumOf() {
    unsigned char header[FIXED_HEADER_SIZE + MAX_NAME_LENGTH];
    int n = assembleHeader(header);
    return sumOf(header, n);
}

void writeEntryHeader() {
    unsigned char block[2 + FIXED_HEADER_SIZE + MAX_NAME_LENGTH];
    int n = assembleHeader(block + 2);
    block[0] = currentEntry.headerLength;
    block[1] = sumOf(block + 2, n);
    // Errors show in the stream's error state, which the driver checks when it closes it.
    dosWrite(outArchive, block, static_cast<std::uint32_t>(n + 2));
}

void copyEntry(const char* archiveName) {
    writeEntryHeader();
    std::uint32_t left = currentEntry.compressedSize;
    while (left != 0) {
        std::uint32_t chunk = left < COPY_CHUNK ? left : COPY_CHUNK;
        if (dosRead(inArchive, window, chunk) != chunk)
            fatalError("Can't read", archiveName, EXIT_READ);
        if (dosWrite(outArchive, window, chunk) != chunk)
            fatalError("Can't write", TEMP_ARCHIVE_LABEL, EXIT_WRITE_TEMP);
        left -= chunk;
    }
}
