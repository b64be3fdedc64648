// Archive fixtures for the tests (see support_entryops.h).
#include "support_entryops.h"

#include <gtest/gtest.h>

namespace {

// Appends the low `bytes` bytes of v, least significant first; with bytes 2, v 0x1234 gives 0x34
// then 0x12, and any higher bits are dropped.
void putLe(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Builds the value from the highest address down, shifting what it has so far up by 8 for each
// earlier byte; the caller keeps at + bytes within s.
std::uint32_t getLe(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

}  // namespace

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, starting from all ones and inverted at
// the end, so fixtures do not rest on the codec's own CRC code; an empty string gives 0.
std::uint32_t fixtureCrc(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

std::string le16(std::uint32_t v) {
    std::string s;
    putLe(s, v, 2);
    return s;
}

std::string le32(std::uint32_t v) {
    std::string s;
    putLe(s, v, 4);
    return s;
}

// Hour goes into bits 11-15, minute into 5-10 and seconds halved into 0-4, so odd seconds round
// down: 14:05:08 gives 14<<11 | 5<<5 | 4 = 0x70A4.
std::uint16_t packTime(int hour, int minute, int second) {
    return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// Years since 1980 go into bits 9-15, month into 5-8, day into 0-4: 2 January 1993 gives 13<<9 |
// 1<<5 | 2 = 0x1A22.
std::uint16_t packDate(int year, int month, int day) {
    return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}

// The header runs from the method byte through the name, 18 fixed bytes plus the name; a -1 in
// compressedSize, originalSize or crc takes data's size or CRC instead.
std::string entryBlock(const FixtureEntry& e) {
    std::string header;
    header.push_back(static_cast<char>(e.method));
    putLe(header,
          static_cast<std::uint32_t>(e.compressedSize < 0 ? e.data.size() : e.compressedSize), 4);
    putLe(header, static_cast<std::uint32_t>(e.originalSize < 0 ? e.data.size() : e.originalSize),
          4);
    putLe(header, e.time, 2);
    putLe(header, e.date, 2);
    header.push_back(static_cast<char>(e.attributes));
    putLe(header, e.crc < 0 ? fixtureCrc(e.data) : static_cast<std::uint32_t>(e.crc), 4);
    header += e.name;
    // The header sum is the byte sum of that header, kept to its low 8 bits; sumDelta shifts the
    // stored value so tests can spoil the check.
    unsigned sum = 0;
    for (unsigned char b : header) sum += b;
    std::string block;
    // The header length goes first, and parseArchive reads it back as the block type; an empty
    // name gives 18, which parseArchive does not take for an entry.
    block.push_back(static_cast<char>(header.size()));
    block.push_back(static_cast<char>((sum + e.sumDelta) & 0xFF));
    return block + header + e.data;
}

// Type byte 1, the two 2-byte lengths, the method and the CRC make ten bytes before data, the
// offsets parseArchive reads; textLengthPlus7 is written as given, so tests can make it disagree
// with data.
std::string commentBlock(std::uint16_t textLengthPlus7, const std::string& data,
                         std::uint8_t method, std::uint32_t crc) {
    std::string block(1, '\x01');
    putLe(block, textLengthPlus7, 2);
    putLe(block, static_cast<std::uint32_t>(data.size()), 2);
    block.push_back(static_cast<char>(method));
    putLe(block, crc, 4);
    return block + data;
}

// Method 0 with the text as its own data, a length field of size + 7 and the text's CRC, all
// agreeing.
std::string storedCommentBlock(const std::string& text) {
    return commentBlock(static_cast<std::uint16_t>(text.size() + 7), text, 0, fixtureCrc(text));
}

// Eight header bytes (the signature, the host byte and a fixed 3), then the blocks and one 0 byte,
// which parseArchive takes as the end.
std::string archiveOf(const std::string& blocks, std::uint8_t host) {
    std::string a = "RWTUK";
    a += "1";
    a.push_back(static_cast<char>(host));
    a.push_back('\x03');
    return a + blocks + std::string(1, '\0');
}

// Skips the 8 header bytes and dispatches on each block's first byte: 0 ends, 1 is a comment,
// values above 18 are entry header lengths. Any other type, or a comment cut before its ten fixed
// bytes, fails the test and returns the blocks read so far.
std::vector<ParsedBlock> parseArchive(const std::string& bytes) {
    std::vector<ParsedBlock> blocks;
    EXPECT_GE(bytes.size(), 9u);
    if (bytes.size() < 9) return blocks;
    std::size_t at = 8;
    while (at < bytes.size()) {
        ParsedBlock b;
        b.type = static_cast<unsigned char>(bytes[at]);
        if (b.type == 0) return blocks;
        if (b.type == 1) {
            EXPECT_LE(at + 10, bytes.size());
            if (at + 10 > bytes.size()) return blocks;
            b.textLengthPlus7 = static_cast<std::uint16_t>(getLe(bytes, at + 1, 2));
            const std::uint32_t stored = getLe(bytes, at + 3, 2);
            b.method = static_cast<std::uint8_t>(bytes[at + 5]);
            b.crc = getLe(bytes, at + 6, 4);
            b.data = bytes.substr(at + 10, stored);
            b.raw = bytes.substr(at, 10 + stored);
            at += 10 + stored;
        } else {
            EXPECT_GT(b.type, 18);
            if (b.type <= 18) return blocks;
            // Entry fields sit at fixed offsets from h, past the length and sum bytes; the name
            // fills the header up to its length, and compressedSize data bytes follow it.
            const std::size_t h = at + 2;
            b.method = static_cast<std::uint8_t>(bytes[h]);
            b.compressedSize = getLe(bytes, h + 1, 4);
            b.originalSize = getLe(bytes, h + 5, 4);
            b.time = static_cast<std::uint16_t>(getLe(bytes, h + 9, 2));
            b.date = static_cast<std::uint16_t>(getLe(bytes, h + 11, 2));
            b.attributes = static_cast<std::uint8_t>(bytes[h + 13]);
            b.crc = getLe(bytes, h + 14, 4);
            b.name = bytes.substr(h + 18, b.type - 18);
            b.data = bytes.substr(h + b.type, b.compressedSize);
            b.raw = bytes.substr(at, 2 + b.type + b.compressedSize);
            at = h + b.type + b.compressedSize;
        }
        blocks.push_back(b);
    }
    // Running off the end without a 0 type byte counts as malformed.
    ADD_FAILURE() << "archive has no end byte";
    return blocks;
}
