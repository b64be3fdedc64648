// The archive comment: writing a new comment block from a text file or standard input, and
// reading one (copying it for a, u and d, showing it on the console, checking its CRC).
// Owns the comment block layout in both directions.
#include "archive/comment.h"

#include <cstring>

#include "archive/block_io.h"
#include "archive/codec_files.h"
#include "archive/crc32.h"
#include "archive/format.h"
#include "archive/streams.h"
#include "archive/workspace.h"
#include "codec/memory_io.h"
#include "console/brk.h"
#include "console/conout.h"
#include "console/fatal.h"
#include "console/textout.h"
#include "dos/console_io.h"
#include "dos/file.h"

namespace {

// While written, the text lies where the encoder expects input already in the window.
constexpr int TEXT_OFFSET = MAX_MATCH;
static_assert(TEXT_OFFSET + COMMENT_MAX <= WINDOW_SIZE);
// textLengthPlus7 holds the text length plus this.
constexpr std::uint32_t LENGTH_BIAS = 7;
constexpr int CTRL_Z = 0x1A;
constexpr int NO_CHAR = -2;

// Offsets in the comment block header.
constexpr int AT_TEXT_LENGTH = 1;
constexpr int AT_STORED_LENGTH = 3;
constexpr int AT_METHOD = 5;
constexpr int AT_CRC = 6;
static_assert(AT_CRC + 4 == COMMENT_HEADER_SIZE);
constexpr int FIELDS_LENGTH = 6;  // type, both lengths and method: what the rewrite changes

// The text with every LF shown as CR LF, plus the closing line end.
char screenText[2 * COMMENT_MAX + 2];
// The text readComment left in the window or the decoder's window, and its length (0: none
// could be read).
const std::uint8_t* textAt = nullptr;
std::uint32_t textRead = 0;

void putU16(unsigned char* at, std::uint32_t v) {
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}

void putU32(unsigned char* at, std::uint32_t v) {
    putU16(at, v);
    putU16(at + 2, v >> 16);
}

std::uint32_t getU16(const unsigned char* at) {
    return at[0] | static_cast<std::uint32_t>(at[1]) << 8;
}

std::uint32_t getU32(const unsigned char* at) {
    return getU16(at) | getU16(at + 2) << 16;
}

bool isConsoleName(const char* name) {
    const char* con = COMMENT_SOURCE_CONSOLE;
    for (; *name != '\0' && *con != '\0'; ++name, ++con) {
        char c = *name;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != *con) return false;
    }
    return *name == '\0' && *con == '\0';
}

// Next character of the comment source with text-stream meaning: CR LF reads as LF and Ctrl-Z
// ends the text (files opened as text do this themselves; standard input is read as bytes).
// -1 at the end.
int nextTextChar(DosFile* f, int* pending) {
    if (f->text) return dosGetc(f);
    int c = *pending != NO_CHAR ? *pending : dosGetc(f);
    *pending = NO_CHAR;
    if (c == CTRL_Z) return -1;
    if (c == '\r') {
        const int d = dosGetc(f);
        if (d == '\n') return '\n';
        *pending = d;
    }
    return c;
}

void writeOrFail(const void* data, std::uint32_t n) {
    if (dosWrite(outArchive, data, n) != n)
        fatalError("Can't write", "temp arcfile", EXIT_WRITE_TEMP);
}

void seekOutOrFail(std::int64_t pos, DosSeekFrom from) {
    if (!dosSeek(outArchive, pos, from)) fatalError("Can't write", "temp arcfile", EXIT_WRITE_TEMP);
}

void readOrFail(void* data, std::uint32_t n, const char* archiveName) {
    if (dosRead(inArchive, data, n) != n) fatalError("Can't read", archiveName, EXIT_READ);
}

// The one check of a comment block's lengths read from an archive: the text must fit the
// limit, so that it can be decoded into the window.
bool commentLengthsValid(std::uint32_t textLengthPlus7) {
    return textLengthPlus7 >= LENGTH_BIAS && textLengthPlus7 - LENGTH_BIAS <= COMMENT_MAX;
}

// Copies the block (header as read, then its data) to outArchive; inArchive stays where it was.
void copyBlock(const unsigned char* header, std::uint32_t storedLength, const char* archiveName) {
    writeOrFail(header, COMMENT_HEADER_SIZE);
    const std::int64_t dataPos = dosTell(inArchive);
    std::uint32_t left = storedLength;
    while (left != 0) {
        const std::uint32_t n = left < COPY_CHUNK ? left : COPY_CHUNK;
        readOrFail(window, n, archiveName);
        writeOrFail(window, n);
        left -= n;
    }
    if (!dosSeek(inArchive, dataPos, DOS_SEEK_SET))
        fatalError("Can't read", archiveName, EXIT_READ);
}

// Shows text[0..n) on the console, each LF as a line end, then a line end.
void showText(const std::uint8_t* text, std::uint32_t n) {
    std::size_t used = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (text[i] == '\n') screenText[used++] = '\r';
        screenText[used++] = static_cast<char>(text[i]);
    }
    screenText[used++] = '\r';
    screenText[used++] = '\n';
    conWrite(screenText, used);
}

}  // namespace

int writeComment(int methodWanted, int speed, bool textRule) {
    const char* source = currentEntry.name;
    const bool fromConsole = isConsoleName(source);
    DosFile* in = fromConsole ? dosStdin() : dosOpen(source, DOS_READ_TEXT);
    if (in == nullptr) fatalError("Can't open", source, EXIT_OPEN_COMMENT);

    std::memset(window, 0, WINDOW_SIZE);
    std::uint32_t n = 0;
    int pending = NO_CHAR;
    while (n < COMMENT_MAX) {
        const int c = nextTextChar(in, &pending);
        if (c < 0) break;
        window[TEXT_OFFSET + n++] = static_cast<std::uint8_t>(c);
    }
    if (dosError(in)) fatalError("Can't read", source, EXIT_READ);
    if (!fromConsole) dosClose(in);

    const std::uint32_t crc = crc32Update(0, window + TEXT_OFFSET, n);
    if (breakCount != 0) return 0;

    std::uint8_t method = static_cast<std::uint8_t>(methodWanted);
    bool store = method == METHOD_STORED;
    const std::int64_t blockPos = dosTell(outArchive);
    unsigned char header[COMMENT_HEADER_SIZE] = {};
    header[0] = BLOCK_COMMENT;
    header[AT_METHOD] = method;
    putU32(header + AT_CRC, crc);
    writeOrFail(header, COMMENT_HEADER_SIZE);
    const std::int64_t dataPos = dosTell(outArchive);

    plainBytes = n;
    packedBytes = 0;
    if (!store) {
        const SqueezeOptions options{method, speed, textRule};
        MemoryInput text{window + TEXT_OFFSET, n, 0};
        const CodecReader reader = memoryReader(&text);
        const CodecWriter writer = dosFileWriter(outArchive);
        const CodecProgress progress = squeezeProgress(true);
        SqueezeTotals totals;
        squeezeStream(runSqueezer(), &options, n, &reader, &writer, &progress, &totals);
        reportLengthCuts(totals.lengthCuts);
        packedBytes = totals.packedBytes;
        store = totals.stored;
        conClearLine(3);
    }
    if (store) {
        method = METHOD_STORED;
        seekOutOrFail(dataPos, DOS_SEEK_SET);
        packedBytes = n;
        writeOrFail(window + TEXT_OFFSET, n);
    }

    const std::int64_t endPos = dataPos + packedBytes;
    putU16(header + AT_TEXT_LENGTH, n + LENGTH_BIAS);
    putU16(header + AT_STORED_LENGTH, packedBytes);
    header[AT_METHOD] = method;
    seekOutOrFail(blockPos, DOS_SEEK_SET);
    writeOrFail(header, FIELDS_LENGTH);
    seekOutOrFail(endPos, DOS_SEEK_SET);
    return 1;
}

void readComment(bool copy, const char* archiveName) {
    textRead = 0;
    unsigned char header[COMMENT_HEADER_SIZE];
    header[0] = BLOCK_COMMENT;
    readOrFail(header + 1, COMMENT_HEADER_SIZE - 1, archiveName);
    const std::uint32_t textLengthPlus7 = getU16(header + AT_TEXT_LENGTH);
    const std::uint32_t storedLength = getU16(header + AT_STORED_LENGTH);
    const std::uint8_t method = header[AT_METHOD];
    const std::uint32_t crc = getU32(header + AT_CRC);
    if (!commentLengthsValid(textLengthPlus7))
        fatalError("Corrupt archive-file", nullptr, EXIT_CORRUPT_ARCHIVE);
    const std::uint32_t n = textLengthPlus7 - LENGTH_BIAS;
    // A stored text is exactly its stored bytes. Checked before the block is copied, so that a
    // block that ends the file early is not carried into a new archive either.
    if (method == METHOD_STORED && n != storedLength)
        fatalError("Can't read", archiveName, EXIT_READ);
    plainBytes = n;

    if (copy) copyBlock(header, storedLength, archiveName);

    if (method > METHOD_LAST) {
        errText("Unknown method: ");
        errText(unsignedString(method));
        errText("\n");
        skipBytes(storedLength);
        return;
    }
    const std::uint8_t* text = window;
    if (method != METHOD_STORED) {
        const CodecReader reader = dosFileReader(inArchive);
        unsqueezeStart(&unsqueezer, method, storedLength, &reader);
        stopOnCodecFailure(unsqueezeChunk(&unsqueezer, n), archiveName);
        unsqueezeFinish(&unsqueezer);
        text = unsqueezer.window;
    } else if (dosRead(inArchive, window, n) != storedLength) {
        fatalError("Can't read", archiveName, EXIT_READ);
    }

    textRead = n;
    textAt = text;
    showText(text, n);
    if (breakCount == 0 && crc32Update(0, text, n) != crc) {
        conWarn("\nCRC-error in comment\n");
        errorCount += 1;
    }
}

const char* commentTextRead(std::uint32_t* length) {
    *length = textRead;
    return reinterpret_cast<const char*>(textRead != 0 ? textAt : window);
}
