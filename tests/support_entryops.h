// Archive fixtures for the tests: entry and comment blocks and whole archives built byte by byte,
// independent of the writer under test, and the blocks of an archive that tuk wrote read back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

std::uint32_t fixtureCrc(const std::string& bytes);
// Little-endian fields of 2 and 4 bytes.
std::string le16(std::uint32_t v);
std::string le32(std::uint32_t v);
std::uint16_t packTime(int hour, int minute, int second);
std::uint16_t packDate(int year, int month, int day);

struct FixtureEntry {
    std::string name;
    std::string data;  // bytes after the header (stored data or a stream)
    std::uint8_t method = 0;
    std::int64_t originalSize = -1;  // -1: data.size()
    std::uint16_t time = 0x70A4;     // 14:05:08
    std::uint16_t date = 0x1A22;     // 2 January 1993
    std::uint8_t attributes = 0x20;
    std::int64_t crc = -1;             // -1: CRC of data
    std::int64_t compressedSize = -1;  // -1: data.size()
    int sumDelta = 0;                  // added to the correct header sum
};

std::string entryBlock(const FixtureEntry& e);
// A comment block: type 1, text length + 7, stored length, method, crc, then data.
std::string commentBlock(std::uint16_t textLengthPlus7, const std::string& data,
                         std::uint8_t method, std::uint32_t crc);
std::string storedCommentBlock(const std::string& text);
// Archive header (host system byte `host`, 0 for MS-DOS), the blocks, and the end byte.
std::string archiveOf(const std::string& blocks, std::uint8_t host = 0);

struct ParsedBlock {
    int type = 0;      // 1 comment, otherwise the header length of an entry
    std::string raw;   // the whole block as stored
    std::string name;  // entries
    std::uint8_t method = 0;
    std::uint32_t compressedSize = 0, originalSize = 0, crc = 0;
    std::uint16_t time = 0, date = 0;
    std::uint8_t attributes = 0;
    std::string data;                   // entry data or comment data
    std::uint16_t textLengthPlus7 = 0;  // comments
};
// Splits an archive into its blocks; fails the current test on malformed input.
std::vector<ParsedBlock> parseArchive(const std::string& bytes);
