// The archive file format: constants, block types, the entry header record and the current
// entry. Multi-byte numbers are little-endian; there is no padding anywhere in the file.
#pragma once
#include <cstdint>

#include "dos/limits.h"

constexpr int SIGNATURE_SIZE = 6;       // "RWTUK1"; never spelled out as one run (see signature.h)
constexpr int ARCHIVE_HEADER_SIZE = 8;  // signature, hostSystem, formatByte
constexpr std::uint8_t FORMAT_BYTE = 3;
constexpr std::uint8_t HOST_MSDOS = 0;

constexpr std::uint8_t BLOCK_END = 0;
constexpr std::uint8_t BLOCK_COMMENT = 1;
constexpr std::uint8_t BLOCK_SPECIAL_LAST = 18;  // types 2..18: length-prefixed, skipped
constexpr int FIXED_HEADER_SIZE = 18;
constexpr int MAX_NAME_LENGTH = 237;  // so that headerLength fits one byte
static_assert(FIXED_HEADER_SIZE + MAX_NAME_LENGTH == 255);

constexpr int COMMENT_HEADER_SIZE = 10;  // type, textLengthPlus7, storedLength, method, crc
constexpr int COMMENT_MAX = 8192;
constexpr int COPY_CHUNK = 32768;
constexpr int STREAM_BUFFER_SIZE = 12288;
constexpr int SFX_SCAN_SIZE = 32768;

constexpr std::uint8_t METHOD_STORED = 0;
constexpr std::uint8_t METHOD_MASK = 0x0F;  // entry readers look at the low 4 bits only
constexpr std::uint8_t METHOD_LAST = 4;

struct EntryHeader {
    std::uint8_t method;
    std::uint32_t compressedSize;
    std::uint32_t originalSize;
    std::uint16_t time;
    std::uint16_t date;
    std::uint8_t attributes;
    std::uint32_t crc;
    // The stored name, NUL-terminated. While files are searched on disk it also holds host
    // paths (the "current name"), hence the host's room; stored names are 1..MAX_NAME_LENGTH.
    char name[DOS_PATH_MAX];
    std::uint8_t headerLength;  // FIXED_HEADER_SIZE + name length
};

// The current entry, filled by readBlock or addEntry, read by the driver and every operation.
extern EntryHeader currentEntry;

// A stored entry's data is exactly its compressedSize bytes. One whose originalSize says
// otherwise is damaged: every reader takes those bytes as its data (so that the input stays in
// step with the blocks) and fails the entry's check. m is the method's low 4 bits.
inline bool storedSizesDisagree(const EntryHeader& e, int m) {
    return m == METHOD_STORED && e.compressedSize != e.originalSize;
}
// The number of bytes that reading the entry's data gives.
inline std::uint32_t entryDataSize(const EntryHeader& e, int m) {
    return m == METHOD_STORED ? e.compressedSize : e.originalSize;
}
