// The self-extractor's --list and --test: one line per entry with its size, date and name, or
// the entry decoded and its CRC checked without writing anything. Owns the count of failures.
#include "archive/block_io.h"
#include "archive/codec_files.h"
#include "archive/crc32.h"
#include "archive/format.h"
#include "archive/streams.h"
#include "archive/workspace.h"
#include "console/brk.h"
#include "console/conout.h"
#include "console/fatal.h"
#include "console/textout.h"
#include "xpand/sfx.h"

// Counted by sfxTestEntry; once the walk ends, sfxRun stops the program with "Errors found" and
// this count when it is not zero.
std::uint32_t sfxTestFailures = 0;

namespace {

constexpr int LIST_SIZE_WIDTH = 10;
// "YYYY-MM-DD hh:mm" and the NUL.
constexpr int DATE_ROOM = 17;

// Writes the last two decimal digits of v, so a four-digit year takes two calls: 2003 gives "20"
// from 20 and "03" from 3.
void putTwo(char* at, unsigned v) {
    at[0] = static_cast<char>('0' + v / 10 % 10);
    at[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

void sfxListEntry() {
    const EntryHeader& e = currentEntry;
    char size[LIST_SIZE_WIDTH + 1];
    putDecimalField(size, LIST_SIZE_WIDTH, e.originalSize, ' ' + FIELD_TERMINATE);
    char date[DATE_ROOM] = "0000-00-00 00:00";
    // DOS packed date: year since 1980 in bits 9-15, month in 5-8, day in 0-4; 0x2E21 gives 23, 1
    // and 1, so "2003-01-01". Seconds of the time are not shown.
    const unsigned year = 1980u + (e.date >> 9);
    putTwo(date, year / 100);
    putTwo(date + 2, year % 100);
    putTwo(date + 5, (e.date >> 5) & 0x0Fu);
    putTwo(date + 8, e.date & 0x1Fu);
    putTwo(date + 11, e.time >> 11);
    putTwo(date + 14, (e.time >> 5) & 0x3Fu);
    outText(size);
    outText("  ");
    outText(date);
    outText("  ");
    outText(e.name);
    outText("\n");
    // Passes the entry's data so the next readBlock starts at the following block.
    skipBytes(e.compressedSize);
}

void sfxTestEntry() {
    const EntryHeader& e = currentEntry;
    const int method = e.method & METHOD_MASK;
    if (method > METHOD_LAST) {
        errText("Unknown method!\n");
        skipBytes(e.compressedSize);
        ++sfxTestFailures;
        return;
    }
    std::uint32_t crc = 0;
    // Counts down plain bytes from originalSize; each chunk is at most COPY_CHUNK.
    std::uint32_t left = e.originalSize;
    if (method != METHOD_STORED) {
        const CodecReader reader = dosFileReader(inArchive);
        unsqueezeStart(&unsqueezer, method, e.compressedSize, &reader);
    }
    while (left != 0 && breakCount == 0) {
        const std::uint32_t chunk = left < COPY_CHUNK ? left : COPY_CHUNK;
        left -= chunk;
        const std::uint8_t* data = window;
        if (method != METHOD_STORED) {
            stopOnCodecFailure(unsqueezeChunk(&unsqueezer, chunk), sfxOwnPath);
            data = unsqueezer.window;
        } else if (dosRead(inArchive, window, chunk) != chunk) {
            fatalError("Can't read", sfxOwnPath, EXIT_READ);
        }
        // The CRC covers the decoded bytes, or the raw ones for stored entries.
        crc = crc32Update(crc, data, chunk);
    }
    if (method != METHOD_STORED) unsqueezeFinish(&unsqueezer);
    // After a break there is no verdict and no count; sfxRun's loop stops and ends the program.
    if (breakCount != 0) return;
    if (crc != e.crc) ++sfxTestFailures;
    conPuts(crc == e.crc ? "CRC Ok for " : "CRC-error! ");
    conPuts(e.name);
    conNewline();
}
