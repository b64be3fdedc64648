// The l and v listings on standard output: headings, one line (v: two) per entry, the totals
// line with the archive file's own date, and the date and time text in the country's format.
// Owns the two running totals.
#include "archive/listing.h"

#include <cstring>

#include "archive/fileinfo.h"
#include "archive/format.h"
#include "console/conout.h"
#include "console/dos_settings.h"
#include "console/textout.h"
#include "dos/dir.h"

// Running sum of the original sizes for the totals line; listHeader and machineListArchive reset
// it to zero, listTotals prints it, and listEntry does not add to it.
std::uint32_t listTotalOriginal = 0;
std::uint32_t listTotalCompressed = 0;

namespace {

// Printed in the method and attribute columns in place of a letter whose flag is clear.
constexpr char NOT_SET_MARK = static_cast<char>(0xFA);  // middle dot of code page 437
constexpr int NAME_COLUMN = 12;
constexpr int BASE_WIDTH = 8;       // base name of the l name column
constexpr int EXTENSION_WIDTH = 4;  // dot and extension
constexpr int NUMBER_WIDTH = 11;
constexpr int TOTAL_ORIGINAL_WIDTH = 10;
constexpr int COUNT_WIDTH = 5;
constexpr int SHARE_WIDTH = 5;
constexpr int DATE_TIME_WIDTH = 19;
constexpr std::uint32_t PER_MILLE_ALL = 1000;
constexpr const char* BLANK_NAME = "            ";
// The l name column is the 8-character base plus the 4-character dot and extension, so the entry
// name fills exactly the 12 characters of the heading "Filename    " and of BLANK_NAME.
static_assert(NAME_COLUMN == BASE_WIDTH + EXTENSION_WIDTH);

// width must not exceed NUMBER_WIDTH, because field holds NUMBER_WIDTH characters and the NUL; the
// callers pass 5, 10 or 11.
void putNumber(int width, std::uint32_t value) {
    char field[NUMBER_WIDTH + 1];
    putDecimalField(field, width, value, ' ' + FIELD_TERMINATE);
    outText(field);
}

// The saved share of original - compressed in original: "100.0", "  0.0" or " dd.d".
void putShare(std::uint32_t original, std::uint32_t compressed) {
    // p is the saved share in tenths of a percent.
    const std::uint32_t p = perMille(original - compressed, original);
    char text[SHARE_WIDTH + 1];
    if (p >= PER_MILLE_ALL) {
        std::memcpy(text, "100.0", SHARE_WIDTH + 1);
    } else if (p == 0) {
        std::memcpy(text, "  0.0", SHARE_WIDTH + 1);
    } else {
        // For example, p = 753 fills the text as ' ', '7', '5', '.', '3', giving " 75.3", and p =
        // 42 gives "  4.2".
        text[0] = ' ';
        text[1] = p < 100 ? ' ' : static_cast<char>('0' + p / 100);
        text[2] = static_cast<char>('0' + p / 10 % 10);
        text[3] = '.';
        text[4] = static_cast<char>('0' + p % 10);
        text[5] = '\0';
    }
    outText(text);
}

void putDateTime(std::uint16_t time, std::uint16_t date) {
    char text[DATE_TIME_WIDTH + 1];
    formatDateTime(time, date, text);
    outText(text);
}

// Writes n characters of s, then spaces up to width. When n is 0, s is never read, so listEntry
// may pass a null dot. The callers clamp n to width.
void putPadded(const char* s, std::size_t n, int width) {
    for (std::size_t i = 0; i < n; ++i) outChar(s[i]);
    for (int i = static_cast<int>(n); i < width; ++i) outChar(' ');
}

// Only the two lowest decimal digits are written. A value below 10 takes fill in the tens place,
// so 7 gives "07" with '0' and " 7" with ' '.
void putTwoDigits(char* at, unsigned v, char fill) {
    at[0] = v >= 10 ? static_cast<char>('0' + v / 10 % 10) : fill;
    at[1] = static_cast<char>('0' + v % 10);
}

// Writes the four lowest decimal digits, with leading zeros.
void putFourDigits(char* at, unsigned v) {
    for (int i = 3; i >= 0; --i) {
        at[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}

}  // namespace

void formatDateTime(std::uint16_t time, std::uint16_t date, char out[20]) {
    // DOS packing: the date holds 7 bits of years since 1980, 4 bits of month and 5 bits of day.
    // The time holds 5 bits of hour, 6 bits of minute and 5 bits of seconds halved. For example,
    // the date 23150 is 2025-03-14 and the time 26799 is 13:05:30.
    const unsigned year = 1980u + (date >> 9);
    const unsigned month = (date >> 5) & 0x0Fu;
    const unsigned day = date & 0x1Fu;
    const unsigned hour = time >> 11;
    const unsigned minute = (time >> 5) & 0x3Fu;
    const unsigned second = 2u * (time & 0x1Fu);

    // With dateOrder 0 and '-' as the separator, the example date becomes "03-14-2025". Any order
    // value other than 0 and 1 gives year first: "2025-03-14".
    switch (dateOrder) {
        case 0:  // month-day-year
        case 1:  // day-month-year
            putTwoDigits(out, dateOrder == 0 ? month : day, '0');
            putTwoDigits(out + 3, dateOrder == 0 ? day : month, '0');
            putFourDigits(out + 6, year);
            out[2] = out[5] = dateSep;
            break;
        default:
            putFourDigits(out, year);
            putTwoDigits(out + 5, month, '0');
            putTwoDigits(out + 8, day, '0');
            out[4] = out[7] = dateSep;
            break;
    }
    // Every layout fills positions 0 to 9 with the date. The time follows: hour at 11, minutes at
    // 14, then either seconds at 17 or "am"/"pm", so the text is always 19 characters.
    out[10] = ' ';
    out[13] = timeSep;
    putTwoDigits(out + 14, minute, '0');
    // The example time reads "13:05:30" on a 24-hour clock and " 1:05 pm" otherwise.
    if (clock24 != 0) {
        putTwoDigits(out + 11, hour, ' ');
        out[16] = timeSep;
        putTwoDigits(out + 17, second, '0');
    } else {
        // The hour is shown as it is up to 12 and less 12 from 13 on; up to 12 it is am.
        putTwoDigits(out + 11, hour < 13 ? hour : hour - 12, ' ');
        out[16] = ' ';
        out[17] = hour < 13 ? 'a' : 'p';
        out[18] = 'm';
    }
    out[19] = '\0';
}

void listHeader(const ListStyle* style) {
    listTotalOriginal = 0;
    listTotalCompressed = 0;
    outText(style->verbose ? BLANK_NAME : "Filename    ");
    outText("   Original Compressed Tuk'd  Last modification");
    if (!style->terse) outText("  MPASHR CRC");
    outText("\n");
    if (!style->terse) {
        outText(style->verbose ? BLANK_NAME : "------------");
        outText(" ---------- ---------- ----- ------------------- ------ --------\n");
    }
}

void listEntry(const ListStyle* style) {
    const EntryHeader& e = currentEntry;
    const char* filePart = std::strrchr(e.name, style->pathSep);
    // When the name has no separator, a drive prefix up to ':' is still cut off, and it counts as
    // a path for the '+' column.
    if (filePart == nullptr) filePart = std::strchr(e.name, ':');
    const bool hasPath = filePart != nullptr;
    filePart = hasPath ? filePart + 1 : e.name;

    if (style->verbose) {
        outText(e.name);
        outText("\n");
        outText(BLANK_NAME);
    } else {
        // The last dot is searched in the file part only, so a dot in a directory name never
        // splits the name. "SRC/MAIN.CPP" prints as "MAIN    .CPP". "LONGFILENAME.HTML" is cut to
        // "LONGFILE.HTM".
        const char* dot = std::strrchr(filePart, '.');
        const std::size_t baseLength =
            dot != nullptr ? static_cast<std::size_t>(dot - filePart) : std::strlen(filePart);
        putPadded(filePart, baseLength < BASE_WIDTH ? baseLength : BASE_WIDTH, BASE_WIDTH);
        const std::size_t extLength = dot != nullptr ? std::strlen(dot) : 0;
        putPadded(dot, extLength < EXTENSION_WIDTH ? extLength : EXTENSION_WIDTH, EXTENSION_WIDTH);
    }
    putNumber(NUMBER_WIDTH, e.originalSize);
    putNumber(NUMBER_WIDTH, e.compressedSize);
    outChar(' ');
    putShare(e.originalSize, e.compressedSize);
    outChar(' ');
    putDateTime(e.time, e.date);
    outChar(' ');
    outChar(static_cast<char>('0' + (e.method & METHOD_MASK)));
    outChar(hasPath ? '+' : NOT_SET_MARK);
    outChar((e.attributes & DOS_ATTR_ARCHIVE) != 0 ? 'A' : NOT_SET_MARK);
    outChar((e.attributes & DOS_ATTR_SYSTEM) != 0 ? 'S' : NOT_SET_MARK);
    outChar((e.attributes & DOS_ATTR_HIDDEN) != 0 ? 'H' : NOT_SET_MARK);
    outChar((e.attributes & DOS_ATTR_READONLY) != 0 ? 'R' : NOT_SET_MARK);
    outChar(' ');
    outText(hexString(e.crc));
    outText("\n");
}

void listTotals(std::uint32_t count, const char* archiveName) {
    // An empty selection prints only the message; the archive file is not examined.
    if (count == 0) {
        outText("No match found!\n");
        return;
    }
    FileInfo info;
    getFileInfo(archiveName, &info);
    outText("============ ========== ========== ===== ===================\n");
    // The count field (5) plus " files. " (8) takes 13 columns and the original total takes 10, so
    // the total ends at column 23. That is where an entry's original size ends: 12 for the name
    // plus 11.
    putNumber(COUNT_WIDTH, count);
    outText(" files. ");
    putNumber(TOTAL_ORIGINAL_WIDTH, listTotalOriginal);
    putNumber(NUMBER_WIDTH, listTotalCompressed);
    outChar(' ');
    putShare(listTotalOriginal, listTotalCompressed);
    outChar(' ');
    // The date shown is that of the archive file itself, not of any entry.
    putDateTime(info.time, info.date);
    outText("\n");
}
