// Decoding an entry header from its bytes: the field offsets, the header sum and the size check.
// Pure functions of the bytes, shared by the archive reader of the programs and the library.
#pragma once
#include <cstdint>
#include <cstring>

#include "archive/format.h"

inline std::uint32_t loadLe16(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
inline std::uint32_t loadLe32(const unsigned char* p) {
    return loadLe16(p) | loadLe16(p + 2) << 16;
}

// Offsets inside the header bytes that follow the sum byte.
constexpr int OFS_METHOD = 0;
constexpr int OFS_COMPRESSED = 1;
constexpr int OFS_ORIGINAL = 5;
constexpr int OFS_TIME = 9;
constexpr int OFS_DATE = 11;
constexpr int OFS_ATTRIBUTES = 13;
constexpr int OFS_CRC = 14;
static_assert(OFS_CRC + 4 == FIXED_HEADER_SIZE);

enum HeaderCheck : std::uint8_t {
    HEADER_OK,
    HEADER_BAD_SUM,   // the bytes do not add up to the sum byte
    HEADER_BAD_SIZE,  // compressedSize > originalSize
};

// Fills e from the `length` header bytes (the header length byte's value, FIXED_HEADER_SIZE + 1
// to 255) that followed the sum byte `sum`. The name is copied as stored and NUL-terminated.
// On HEADER_BAD_SUM nothing is filled; on HEADER_BAD_SIZE only the two sizes are.
inline HeaderCheck parseEntryHeader(const unsigned char* header, int length, int sum,
                                    EntryHeader* e) {
    unsigned actual = 0;
    for (int i = 0; i < length; ++i) actual += header[i];
    if ((actual & 0xFF) != static_cast<unsigned>(sum)) return HEADER_BAD_SUM;
    e->compressedSize = loadLe32(header + OFS_COMPRESSED);
    e->originalSize = loadLe32(header + OFS_ORIGINAL);
    if (e->compressedSize > e->originalSize) return HEADER_BAD_SIZE;
    e->crc = loadLe32(header + OFS_CRC);
    e->time = static_cast<std::uint16_t>(loadLe16(header + OFS_TIME));
    e->date = static_cast<std::uint16_t>(loadLe16(header + OFS_DATE));
    e->attributes = header[OFS_ATTRIBUTES];
    e->method = header[OFS_METHOD];
    int nameLength = length - FIXED_HEADER_SIZE;
    std::memcpy(e->name, header + FIXED_HEADER_SIZE, static_cast<std::size_t>(nameLength));
    e->name[nameLength] = '\0';
    e->headerLength = static_cast<std::uint8_t>(length);
    return HEADER_OK;
}
