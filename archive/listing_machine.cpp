// The machine-readable listings: every record of the tab-separated and the JSON-lines form,
// their escaping, and the ISO 8601 form of DOS dates. The output is UTF-8 whatever the locale.
// The record layouts are documented in tuk(1) and stay stable.
#include "archive/listing_machine.h"

#include <cstddef>
#include <cstring>

#include "archive/fileinfo.h"
#include "archive/format.h"
#include "archive/listing.h"
#include "console/conout.h"
#include "dos/dir.h"
#include "dos/file.h"
#include "dos/names.h"

namespace {

// CP437 bytes converted per step; each becomes at most three bytes of UTF-8.
constexpr std::size_t TEXT_STEP = 256;
constexpr std::size_t UTF8_ROOM = 3 * TEXT_STEP + 1;
// "YYYY-MM-DDTHH:MM:SS" and the NUL.
constexpr std::size_t ISO_ROOM = 20;

void put(const char* s, std::size_t n) {
    dosWrite(dosStdout(), s, static_cast<std::uint32_t>(n));
}

void put(const char* s) {
    put(s, std::strlen(s));
}

// UTF-8 bytes with the escapes of the format: JSON string escapes, or \t \n \r \\ for TSV.
void putEscaped(ListFormat format, const char* utf8, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const char* escape = nullptr;
        switch (c) {
            case '\t':
                escape = "\\t";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '"':
                escape = format == LIST_JSON ? "\\\"" : nullptr;
                break;
            default:
                break;
        }
        if (escape != nullptr) {
            put(escape);
        } else if (format == LIST_JSON && c < 0x20) {
            char code[7] = {
                '\\', 'u', '0', '0', "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 0xF], '\0'};
            put(code, 6);
        } else {
            put(utf8 + i, 1);
        }
    }
}

// CP437 text as an escaped UTF-8 field (JSON: in quotes).
void putText(ListFormat format, const char* text, std::size_t n) {
    if (format == LIST_JSON) put("\"");
    char utf8[UTF8_ROOM];
    while (n != 0) {
        const std::size_t step = n < TEXT_STEP ? n : TEXT_STEP;
        const std::size_t len = dosCp437ToUtf8(text, step, utf8, sizeof utf8);
        putEscaped(format, utf8, len);
        text += step;
        n -= step;
    }
    if (format == LIST_JSON) put("\"");
}

// One field: the separator before it (none before the first), the JSON key, the value.
void putKey(ListFormat format, const char* key, bool first = false) {
    if (format == LIST_JSON) {
        put(first ? "{\"" : ",\"");
        put(key);
        put("\":");
    } else if (!first) {
        put("\t");
    }
}

void putNumber(std::uint32_t v) {
    put(unsignedString(v));
}

// A value that JSON quotes and TSV does not (plain ASCII only).
void putWord(ListFormat format, const char* word) {
    if (format == LIST_JSON) put("\"");
    put(word);
    if (format == LIST_JSON) put("\"");
}

void putTwo(char* at, unsigned v) {
    at[0] = static_cast<char>('0' + v / 10 % 10);
    at[1] = static_cast<char>('0' + v % 10);
}

// The DOS date and time as ISO 8601 local time, the fields as they are stored (a damaged
// entry may show month or day 0).
void putIsoDateTime(ListFormat format, std::uint16_t time, std::uint16_t date) {
    char iso[ISO_ROOM] = "0000-00-00T00:00:00";
    const unsigned year = 1980u + (date >> 9);
    putTwo(iso, year / 100);
    putTwo(iso + 2, year % 100);
    putTwo(iso + 5, (date >> 5) & 0x0Fu);
    putTwo(iso + 8, date & 0x1Fu);
    putTwo(iso + 11, time >> 11);
    putTwo(iso + 14, (time >> 5) & 0x3Fu);
    putTwo(iso + 17, 2u * (time & 0x1Fu));
    putWord(format, iso);
}

void putKind(ListFormat format, const char* kind) {
    putKey(format, "type", true);
    putWord(format, kind);
}

void endRecord(ListFormat format) {
    put(format == LIST_JSON ? "}\n" : "\n");
}

}  // namespace

void machineListArchive(ListFormat format, const char* archiveName) {
    listTotalOriginal = 0;
    listTotalCompressed = 0;
    putKind(format, "archive");
    putKey(format, "name");
    putText(format, archiveName, std::strlen(archiveName));
    endRecord(format);
}

void machineListComment(ListFormat format, const char* text, std::uint32_t n) {
    putKind(format, "comment");
    putKey(format, "text");
    putText(format, text, n);
    endRecord(format);
}

void machineListEntry(ListFormat format) {
    const EntryHeader& e = currentEntry;
    char attributes[5];
    std::size_t used = 0;
    if (e.attributes & DOS_ATTR_ARCHIVE) attributes[used++] = 'A';
    if (e.attributes & DOS_ATTR_SYSTEM) attributes[used++] = 'S';
    if (e.attributes & DOS_ATTR_HIDDEN) attributes[used++] = 'H';
    if (e.attributes & DOS_ATTR_READONLY) attributes[used++] = 'R';
    attributes[used] = '\0';

    putKind(format, "entry");
    putKey(format, "name");
    putText(format, e.name, std::strlen(e.name));
    putKey(format, "size");
    putNumber(e.originalSize);
    putKey(format, "compressed");
    putNumber(e.compressedSize);
    putKey(format, "method");
    putNumber(e.method & METHOD_MASK);
    putKey(format, "crc");
    putWord(format, hexString(e.crc));
    putKey(format, "modified");
    putIsoDateTime(format, e.time, e.date);
    putKey(format, "attributes");
    putWord(format, attributes);
    endRecord(format);
}

void machineListTotals(ListFormat format, std::uint32_t count, const char* archiveName) {
    FileInfo info;
    getFileInfo(archiveName, &info);
    putKind(format, "totals");
    putKey(format, "files");
    putNumber(count);
    putKey(format, "size");
    putNumber(listTotalOriginal);
    putKey(format, "compressed");
    putNumber(listTotalCompressed);
    putKey(format, "modified");
    putIsoDateTime(format, info.time, info.date);
    endRecord(format);
}
