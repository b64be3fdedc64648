// Extracting (x, e), displaying (p) and testing (t) the current entry: the output path, the
// overwrite decision, the chunk loop through the window with its CRC check, and the verdict.
// Owns the output path buffer and the check of stored names before they become output files.
#include "archive/extract.h"

#include <cstdlib>
#include <cstring>

#include "archive/block_io.h"
#include "archive/codec_files.h"
#include "archive/crc32.h"
#include "archive/format.h"
#include "archive/streams.h"
#include "archive/workspace.h"
#include "codec/decode.h"
#include "console/brk.h"
#include "console/conout.h"
#include "console/dos_settings.h"
#include "console/fatal.h"
#include "console/textout.h"
#include "dos/file.h"
#include "dos/out_file.h"

namespace {

// Progress lines: "   % left to unsqueeze of " / "   % left to restore of " plus the output
// path, and "   % left to test of " plus the stored name. Blanking the name's length plus
// these counts covers them.
constexpr std::uint16_t EXTRACT_EXTRA_COLUMNS = 27;
constexpr std::uint16_t TEST_EXTRA_COLUMNS = 22;

char outputPath[DOS_PATH_MAX];
// The output file's buffer: allocated for the first, kept for the run.
unsigned char* writeBuffer = nullptr;

// The current entry's bytes when the caller decoded them ahead (extractDecodedEntry), and how
// many of them extractEntry has taken; nullptr when it decodes them from inArchive itself.
const DecodedEntry* decodedAhead = nullptr;
std::uint32_t decodedTaken;

// Moves inArchive past the entry's data, which the entry is not written from (unless the data
// was decoded ahead: inArchive stands behind it then).
void passEntryData() {
    if (decodedAhead == nullptr) skipBytes(currentEntry.compressedSize);
}

std::uint32_t chunkOf(std::uint32_t left) {
    return left < COPY_CHUNK ? left : COPY_CHUNK;
}

int methodOf() {
    return currentEntry.method & METHOD_MASK;
}

// Reports and passes over an entry of a method this program cannot decode. True when it did.
bool skippedUnknownMethod(int m) {
    if (m <= METHOD_LAST) return false;
    errText("Unknown method: ");
    errText(unsignedString(static_cast<std::uint32_t>(m)));
    errText("\n");
    passEntryData();
    return true;
}

// Starts the decoder on the current entry's data unless it is stored.
void startEntryData(int m) {
    decodedTaken = 0;
    if (m == METHOD_STORED || decodedAhead != nullptr) return;
    const CodecReader reader = dosFileReader(inArchive);
    unsqueezeStart(&unsqueezer, m, currentEntry.compressedSize, &reader);
}

// Takes the next n bytes of the entry's data: decoded (they lie in the decoder's window), or
// read as stored (into window). Returns where they lie.
const std::uint8_t* takeChunk(int m, std::uint32_t n, const char* archiveName) {
    if (decodedAhead != nullptr) {
        // Bytes past the good ones end the run as decoding them here would have.
        if (n > decodedAhead->good - decodedTaken) {
            const CodecStatus why = decodedAhead->status;
            stopOnCodecFailure(why != CODEC_OK ? why : CODEC_CORRUPT, archiveName);
        }
        decodedTaken += n;
        return decodedAhead->bytes + (decodedTaken - n);
    }
    if (m != METHOD_STORED) {
        stopOnCodecFailure(unsqueezeChunk(&unsqueezer, n), archiveName);
        return unsqueezer.window;
    }
    if (dosRead(inArchive, window, n) != n) fatalError("Can't read", archiveName, EXIT_READ);
    return window;
}

// Leaves the archive right after the entry's data once its chunks are taken.
void finishEntryData(int m) {
    if (m != METHOD_STORED && decodedAhead == nullptr) unsqueezeFinish(&unsqueezer);
}

bool isSep(char c) {
    return c == pathSep || c == foreignSep;
}

// The one check of stored names before they become paths to write. The relative part must
// stay below the destination: no drive prefix, no leading separator (left after x dropped one),
// no ".." component, and a last component that names a file.
bool nameIsSafe(const char* rel) {
    if (rel[0] == '\0' || isSep(rel[0])) return false;
    if (rel[1] == ':') return false;
    const char* part = rel;
    for (;;) {
        const char* end = part;
        while (*end != '\0' && !isSep(*end)) ++end;
        const std::size_t n = static_cast<std::size_t>(end - part);
        if (n == 2 && part[0] == '.' && part[1] == '.') return false;
        if (*end == '\0') return !(n == 0 || (n == 1 && part[0] == '.'));
        part = end + 1;
    }
}

// Reports a refused entry, passes over its data and counts it as a failed entry.
void refuseEntry(const char* why) {
    errText(why);
    errText(currentEntry.name);
    errText("!\n");
    passEntryData();
    errorCount += 1;
}

// The part of the stored name that e writes: after the last separator, else after the first
// colon, else the whole name.
const char* filePartOf(const char* name) {
    const char* last = std::strrchr(name, pathSep);
    if (last != nullptr) return last + 1;
    const char* colon = std::strchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

// Builds destDir + rel into outputPath. False when it does not fit (reported; data skipped).
bool buildOutputPath(const char* destDir, const char* rel) {
    const std::size_t destLength = std::strlen(destDir);
    const std::size_t relLength = std::strlen(rel);
    if (destLength + relLength + 1 > sizeof outputPath) {
        refuseEntry("Path too long for ");
        return false;
    }
    std::memcpy(outputPath, destDir, destLength);
    std::memcpy(outputPath + destLength, rel, relLength + 1);
    return true;
}

void putVerdict(bool good, const char* shownName, bool quietWhenGood) {
    if (good) {
        if (quietWhenGood) return conFlush();  // the cleared progress line ends the entry
        conPuts("CRC ok for ");
        conPuts(shownName);
        conPuts("\n");
    } else {
        conWarn("CRC-error in ");
        conWarn(shownName);
        conWarn("\n");
        errorCount += 1;
    }
}

}  // namespace

bool mayOverwrite(Overwrite* mode, const DosOutFile* out) {
    bool may = true;
    switch (*mode) {
        case Overwrite::NEWER:
            if (out->existing) {
                may = currentEntry.date > out->date ||
                      (currentEntry.date == out->date && currentEntry.time > out->time);
            }
            break;
        case Overwrite::ASK:
            if (out->existing) {
                bool all = false;
                may = askYesNoAll("Overwrite ", currentEntry.name, &all);
                if (all) *mode = Overwrite::ALWAYS;
            }
            break;
        default:
            break;
    }
    if (!may) {
        conWarn("\rSkipped ");
        conWarn(currentEntry.name);
        conWarn("\n");
        passEntryData();
    }
    return may;
}

void extractEntry(const ExtractOptions* options) {
    const int m = methodOf();
    if (skippedUnknownMethod(m)) return;
    std::uint32_t crc = 0;
    const char command = options->command;
    const bool toFile = command != 'P';

    const char* rel = "";
    if (command == 'X') {
        rel = currentEntry.name;
        if (rel[0] == pathSep) ++rel;
    } else if (command == 'E') {
        rel = filePartOf(currentEntry.name);
    }
    if (toFile && !nameIsSafe(rel)) {
        refuseEntry("Refusing unsafe name ");
        return;
    }
    if (!buildOutputPath(options->destDir, rel)) return;

    // The output file is written below the destination only: nothing on the way or at the
    // name is followed or written through, and it takes its place only when complete.
    DosOutFile place;
    DosFile* out = nullptr;
    if (toFile) {
        switch (dosOutFindKept(&place, options->destDir, rel)) {
            case DOS_OUT_LINK:
                refuseEntry("Refusing unsafe name ");
                return;
            case DOS_OUT_SPECIAL:
                refuseEntry("Refusing to write over special file ");
                return;
            case DOS_OUT_FAILED:
                fatalError("Can't create", outputPath, EXIT_CREATE_OUTPUT);
            default:
                break;
        }
        // Replacing the archive being read would lose it for the rest of the walk.
        if (dosOutIsOpenFile(&place, inArchive)) {
            dosOutDiscard(&place);
            refuseEntry("Refusing to overwrite the archive with ");
            return;
        }
        if (!mayOverwrite(options->overwrite, &place)) {
            dosOutDiscard(&place);
            return;
        }
        // A read-only file is not overwritten, as on DOS.
        if (!place.readOnly) out = dosOutCreate(&place);
        if (out == nullptr) {
            dosOutDiscard(&place);
            fatalError("Can't create", outputPath, EXIT_CREATE_OUTPUT);
        }
        if (writeBuffer == nullptr)
            writeBuffer = static_cast<unsigned char*>(std::malloc(STREAM_BUFFER_SIZE));
        if (writeBuffer != nullptr) dosSetBuffer(out, writeBuffer, STREAM_BUFFER_SIZE);
    }

    const std::uint32_t size = entryDataSize(currentEntry, m);
    if (!toFile) {
        outFlush();
    } else {
        conPuts("   % left to ");
        conPuts(m != METHOD_STORED ? "unsqueeze" : "restore");
        conPuts(" of ");
        conPuts(outputPath);
        showPercent(size, size);
    }

    plainBytes = size;
    startEntryData(m);
    DosFile* stdOut = dosStdout();
    while (plainBytes != 0 && breakCount == 0) {
        const std::uint32_t n = chunkOf(plainBytes);
        plainBytes -= n;
        const std::uint8_t* data = takeChunk(m, n, options->archiveName);
        if (!toFile) {
            crc = crc32Update(crc, data, n);
            if (dosWrite(stdOut, data, n) != n)
                fatalError("Can't write", "stdout", EXIT_WRITE_OUTPUT);
        } else {
            if (writeCounted(data, n, out, &crc) < n) {
                dosOutDiscard(&place);  // no partial file is left to pass for the entry
                fatalError("Can't write", outputPath, EXIT_WRITE_OUTPUT);
            }
            showPercent(plainBytes, size);
        }
    }
    finishEntryData(m);

    if (!toFile) {
        if (!dosFlush(stdOut)) fatalError("Can't write", "stdout", EXIT_WRITE_OUTPUT);
    } else {
        if (!dosOutClose(&place, currentEntry.time, currentEntry.date, currentEntry.attributes))
            fatalError("Can't write", outputPath, EXIT_WRITE_OUTPUT);
        if (breakCount != 0)
            dosOutDiscard(&place);
        else if (!dosOutPlace(&place))
            fatalError("Can't create", outputPath, EXIT_CREATE_OUTPUT);
    }
    if (breakCount != 0) return;

    conClearLine(static_cast<std::uint16_t>(std::strlen(outputPath) + EXTRACT_EXTRA_COLUMNS));
    const bool good = crc == currentEntry.crc && !storedSizesDisagree(currentEntry, m);
    putVerdict(good, toFile ? outputPath : currentEntry.name, !toFile || options->terse);
}

void extractDecodedEntry(const ExtractOptions* options, const DecodedEntry* decoded) {
    decodedAhead = decoded;
    extractEntry(options);
    decodedAhead = nullptr;
}

void testEntry(const ExtractOptions* options) {
    std::uint32_t crc = 0;
    const int m = methodOf();
    if (skippedUnknownMethod(m)) return;
    const std::uint32_t size = entryDataSize(currentEntry, m);
    conPuts("   % left to test of ");
    conPuts(currentEntry.name);
    showPercent(size, size);

    plainBytes = size;
    startEntryData(m);
    while (plainBytes != 0) {
        const std::uint32_t n = chunkOf(plainBytes);
        plainBytes -= n;
        crc = crc32Update(crc, takeChunk(m, n, options->archiveName), n);
        showPercent(plainBytes, size);
    }
    finishEntryData(m);

    conClearLine(static_cast<std::uint16_t>(std::strlen(currentEntry.name) + TEST_EXTRA_COLUMNS));
    const bool good = crc == currentEntry.crc && !storedSizesDisagree(currentEntry, m);
    if (!good && breakCount != 0) return;
    putVerdict(good, currentEntry.name, options->terse);
}
