// Adding one file as a new entry at the end of the output archive: the stored name by path
// mode, squeezing or storing, and the header written before and rewritten after the data.
// Owns the read buffer given to every file opened for adding.
#include "archive/add.h"

#include <cstdlib>
#include <cstring>

#include "archive/block_io.h"
#include "archive/codec_files.h"
#include "archive/crc32.h"
#include "archive/format.h"
#include "archive/streams.h"
#include "archive/workspace.h"
#include "console/brk.h"
#include "console/conout.h"
#include "console/dos_settings.h"
#include "console/fatal.h"
#include "console/textout.h"
#include "dos/attr.h"
#include "dos/dir.h"
#include "dos/file.h"
#include "dos/names.h"

namespace {

// The progress line is "   % left to squeeze of " or "   % left storing of " plus the name:
// blanking the name's length plus this many columns covers either text.
constexpr std::uint16_t PROGRESS_EXTRA_COLUMNS = 24;
// The copy-extension test looks at the dot and the three characters after it.
constexpr int EXTENSION_PROBE = 4;
// Stands for a missing character of a short extension; it occurs in no extension list.
constexpr char EXTENSION_FILL = static_cast<char>(0xFF);
// Room for a drive letter and its colon.
constexpr int DRIVE_PREFIX = 2;
// The largest size a 32-bit size field can hold.
constexpr std::int64_t MAX_ENTRY_SIZE = 0xFFFFFFFFLL;

unsigned char* readBuffer = nullptr;  // allocated by the first add, kept for the run
char openName[DOS_PATH_MAX];

// The reading side of one add. A file is read no further than the length it had when it was
// opened, so that the entry's header describes exactly the bytes its stream holds even when
// the file changes meanwhile. Outside an add, inFile is read as it is (in-memory coding).
bool readCapped = false;
std::uint32_t readLeft;  // bytes still to read of that length
bool readShort;          // the file ended before that length: it shrank while it was read

char displayName[DOS_PATH_MAX];
char storedName[DOS_PATH_MAX];
char fullPath[DOS_PATH_MAX];
char curDir[DOS_PATH_MAX];

// The name under which the file goes into the archive, by the path mode; empty when it has
// no usable form. `name` is the path the file was opened under; either separator divides it,
// and the stored name has the one of names read back. A lone dot at its end (the file without
// an extension, "README.") is not stored. Stored names are upper case, whatever was typed.
void chooseStoredName(const char* name, PathMode mode, char* out) {
    const char sep = pathSep;
    char* unified = fullPath;  // the working buffer of this module, DOS_PATH_MAX bytes
    std::size_t n = std::strlen(name);
    if (n >= sizeof fullPath) n = sizeof fullPath - 1;  // names come from DOS_PATH_MAX buffers
    for (std::size_t i = 0; i < n; ++i) unified[i] = name[i] == foreignSep ? sep : name[i];
    unified[n] = '\0';
    const char* result = unified;
    switch (mode) {
        case PathMode::SKIP_FIRST: {
            const char* first = std::strchr(unified, sep);
            if (first != nullptr) result = first + 1;
            break;
        }
        case PathMode::FULL:
            std::memcpy(storedName, unified, n + 1);
            if (fullPathOf(storedName, DOS_PATH_MAX, fullPath) != nullptr)
                result = fullPath + DRIVE_PREFIX;
            else
                result = storedName;
            break;
        case PathMode::NAME_ONLY: {
            const char* last = std::strrchr(unified, sep);
            if (last != nullptr) result = last + 1;
            break;
        }
        default:
            break;
    }
    if (result[0] != '\0' && result[1] == ':') result += DRIVE_PREFIX;
    std::memmove(out, result, std::strlen(result) + 1);  // every source is a DOS_PATH_MAX buffer
    char* lastPart = std::strrchr(out, sep);
    lastPart = lastPart != nullptr ? lastPart + 1 : out;
    std::size_t len = std::strlen(lastPart), kept = len;
    while (kept > 0 && lastPart[kept - 1] == '.') --kept;
    if (kept != 0) lastPart[kept] = '\0';  // a component of dots only stays as it is
    upcaseName(out);
}

// The one check of what this module is about to put into a header: a name of 1 to
// MAX_NAME_LENGTH bytes and a size a 32-bit field can hold. Reports a refusal itself.
bool entryFitsFormat(const char* name, std::int64_t length) {
    const char* refusal = entryRefusal(name, length);
    if (refusal != nullptr) reportFailedFile(refusal, displayName);
    return refusal == nullptr;
}

void seekOrFail(DosFile* f, std::int64_t pos) {
    if (!dosSeek(f, pos, DOS_SEEK_SET)) fatalError("Can't write", "temp arcfile", EXIT_WRITE_TEMP);
}

// Reads up to n bytes of inFile, within the length taken at open while an add runs. A file
// that shrank is noted, and its squeeze is given up at once: it is stored from what it holds.
std::uint32_t readInput(std::uint8_t* buffer, std::uint32_t n) {
    if (!readCapped) return dosRead(inFile, buffer, n);
    const std::uint32_t want = n < readLeft ? n : readLeft;
    const std::uint32_t got = dosRead(inFile, buffer, want);
    readLeft -= got;
    if (got < want) readShort = true;
    return got;
}

// The squeezer's reader: the file within its length at open, with the CRC-32 of the bytes read
// (user points to it). A file that shrank ends the squeeze at once, as a read error to the
// codec; it is then stored from what it holds.
std::int32_t readForSqueeze(void* user, std::uint8_t* buf, std::uint32_t n) {
    const std::uint32_t got = readInput(buf, n);
    if (readShort) return -1;
    std::uint32_t* crc = static_cast<std::uint32_t*>(user);
    *crc = crc32Update(*crc, buf, got);
    return static_cast<std::int32_t>(got);
}

// Starts reading the open file from its start, within length bytes.
void rewindInput(DosFile* f, std::uint32_t length) {
    dosSeek(f, 0, DOS_SEEK_SET);
    readLeft = length;
}

// After the file was read to its length taken at open: true when it grew meanwhile.
bool inputGrew(DosFile* f) {
    return readLeft == 0 && fileGoesOn(f);
}

}  // namespace

const char* entryRefusal(const char* storedName, std::int64_t length) {
    if (length < 0) return "Can't open ";
    if (length > MAX_ENTRY_SIZE) return "File too large ";
    if (std::strchr(storedName, DOS_HOST_RUN) != nullptr)  // a directory typed outside CP437
        return "Name outside code page 437 ";
    const std::size_t n = std::strlen(storedName);
    if (n == 0) return "Empty name ";
    if (n > static_cast<std::size_t>(MAX_NAME_LENGTH)) return "Name too long ";
    return nullptr;
}

void storedNameOf(const char* path, PathMode mode, char* out) {
    chooseStoredName(path, mode, out);
}

bool hasCopyExtension(const char* name, const char* list) {
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) return false;
    char probe[EXTENSION_PROBE];
    bool ended = false;
    for (int i = 0; i < EXTENSION_PROBE; ++i) {
        if (!ended && dot[i] == '\0') ended = true;
        probe[i] = ended ? EXTENSION_FILL : dot[i];
    }
    std::size_t listLength = std::strlen(list);
    for (std::size_t i = 0; i + EXTENSION_PROBE <= listLength; ++i) {
        if (std::memcmp(list + i, probe, EXTENSION_PROBE) == 0) return true;
    }
    return false;
}

int addEntry(const AddOptions* options, int replacing) {
    if (readBuffer == nullptr)
        readBuffer = static_cast<unsigned char*>(std::malloc(STREAM_BUFFER_SIZE));

    // The file is opened under the name as typed; it is shown, like every name, upper-cased.
    std::strcpy(openName, currentEntry.name);
    std::strcpy(displayName, currentEntry.name);
    upcaseName(displayName);
    // Its length, time and attributes are those of the file opened, read through it.
    DosFileFacts facts;
    DosFile* f = dosOpenDescribed(openName, &facts);
    if (f == nullptr) {
        reportFailedFile("Can't open ", displayName);
        return 0;
    }
    if (readBuffer != nullptr) dosSetBuffer(f, readBuffer, STREAM_BUFFER_SIZE);
    const std::int64_t hostLength = facts.length;
    chooseStoredName(openName, options->pathMode, storedName);
    if (!entryFitsFormat(storedName, hostLength)) {
        dosClose(f);
        return 0;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(hostLength);
    const std::uint16_t clearWidth =
        static_cast<std::uint16_t>(std::strlen(displayName) + PROGRESS_EXTRA_COLUMNS);

    conPuts("\r   % left to squeeze of ");
    conPuts(displayName);

    if (replacing == 1) skipBytes(currentEntry.compressedSize);

    bool store = hasCopyExtension(displayName, options->copyExtensions);

    const std::int64_t headerPos = dosTell(outArchive);
    currentEntry.method = static_cast<std::uint8_t>(options->method);
    currentEntry.time = facts.time;
    currentEntry.date = facts.date;
    currentEntry.attributes = facts.attributes;
    currentEntry.compressedSize = 0;
    currentEntry.originalSize = 0;
    currentEntry.crc = 0;

    std::strcpy(currentEntry.name, storedName);
    currentEntry.headerLength =
        static_cast<std::uint8_t>(FIXED_HEADER_SIZE + std::strlen(storedName));
    writeEntryHeader();

    const std::int64_t dataPos = dosTell(outArchive);
    plainBytes = 0;
    packedBytes = 0;
    inFile = f;
    readCapped = true;
    readLeft = length;
    readShort = false;

    std::uint32_t crc = 0;
    if (!store && currentEntry.method != METHOD_STORED) {
        const SqueezeOptions squeeze{options->method, options->speed, options->textRule};
        std::uint32_t inputCrc = 0;
        const CodecReader reader{readForSqueeze, &inputCrc};
        const CodecWriter writer = dosFileWriter(outArchive);
        const CodecProgress progress = squeezeProgress(false);
        SqueezeTotals totals;
        squeezeStream(runSqueezer(), &squeeze, length, &reader, &writer, &progress, &totals);
        reportLengthCuts(totals.lengthCuts);
        plainBytes = totals.plainBytes;
        packedBytes = totals.packedBytes;
        store = totals.stored;
        crc = inputCrc;
    }
    // A squeeze that met the end of a shrunken file is given up, whatever the codec made of it.
    if (store || readShort || currentEntry.method == METHOD_STORED) {
        currentEntry.method = METHOD_STORED;
        conClearLine(clearWidth);
        conPuts("   % left storing of ");
        conPuts(displayName);
        rewindInput(f, length);
        seekOrFail(outArchive, dataPos);
        crc = storeData(length);
    }
    const bool changed = breakCount == 0 && (readShort || inputGrew(f));

    // A read that failed (rather than ended) would leave a silently shortened entry.
    if (dosError(f)) fatalError("Can't read", displayName, EXIT_READ);
    readCapped = false;
    inFile = nullptr;
    dosClose(f);
    rewriteEntryHeader(headerPos, dataPos, crc);

    showAddResult(displayName, clearWidth, changed, options->terse);
    return 1;
}

void reportFailedFile(const char* what, const char* name) {
    errText("ADD: ");
    errText(what);
    errText(name);
    errText("!\n");
    errorCount += 1;
}

void showAddResult(const char* name, std::uint16_t clearWidth, bool changed, bool terse) {
    conClearLine(clearWidth);
    if (!terse) {
        if (currentEntry.method != METHOD_STORED) {
            showPercentTenths(currentEntry.originalSize - currentEntry.compressedSize,
                              currentEntry.originalSize);
            conPuts("% squeezed from ");
        } else {
            conPuts("Stored ");
        }
        conPuts(name);
        conPuts("\n");
    } else {
        conFlush();  // the cleared progress line ends the entry
    }
    // The entry holds the file as far as the length it had when opened; say that it differs.
    if (changed) reportFailedFile("File changed while it was read ", name);
}

std::uint32_t storeData(std::uint32_t length) {
    std::uint32_t crc = 0;
    plainBytes = 0;
    for (;;) {
        showPercent(plainBytes < length ? length - plainBytes : 0, length);
        std::uint32_t n = readInput(window, COPY_CHUNK);
        if (n == 0) break;
        if (writeCounted(window, n, outArchive, &crc) < n)
            fatalError("Can't write", "temp arcfile", EXIT_WRITE_TEMP);
        plainBytes += n;
    }
    packedBytes = plainBytes;
    return crc;
}

bool fileGoesOn(DosFile* f) {
    std::uint8_t probe;
    return dosRead(f, &probe, 1) != 0;
}

void rewriteEntryHeader(std::int64_t headerPos, std::int64_t dataPos, std::uint32_t crc) {
    currentEntry.originalSize = plainBytes;
    currentEntry.compressedSize = packedBytes;
    currentEntry.crc = crc;
    seekOrFail(outArchive, headerPos);
    writeEntryHeader();
    seekOrFail(outArchive, dataPos + packedBytes);
}

std::uint32_t storeFromStart(DosFile* f, std::uint32_t length, bool* shrank, bool* grew) {
    inFile = f;
    readCapped = true;
    readShort = false;
    rewindInput(f, length);
    const std::uint32_t crc = storeData(length);
    *shrank = readShort;
    *grew = inputGrew(f);
    readCapped = false;
    inFile = nullptr;
    return crc;
}

namespace {

bool isSep(char c) {
    return c == pathSep;
}

// "." or ".." as a whole component starting at s (followed by a separator or the end).
int dotComponent(const char* s) {
    if (s[0] != '.') return 0;
    if (s[1] == '\0' || isSep(s[1])) return 1;
    if (s[1] == '.' && (s[2] == '\0' || isSep(s[2]))) return 2;
    return 0;
}

// Removes "sep." and "sep.." components (the latter with the component before it) in place.
void normalisePath(char* b) {
    std::size_t i = 0;
    while (b[i] != '\0') {
        if (!isSep(b[i])) {
            ++i;
            continue;
        }
        const int dots = dotComponent(b + i + 1);
        if (dots == 0) {
            ++i;
            continue;
        }
        std::size_t from = i;
        if (dots == 2 && !(i > 0 && b[i - 1] == ':')) {
            std::size_t j = i;
            while (j > 0 && !isSep(b[j - 1])) --j;
            if (j > 0) from = j - 1;  // back to the separator before the dropped component
        }
        const std::size_t to = i + 1 + static_cast<std::size_t>(dots);
        std::memmove(b + from, b + to, std::strlen(b + to) + 1);
        i = from;
    }
}

}  // namespace

char* fullPathOf(const char* path, int capacity, char* buffer) {
    if (capacity == 0) capacity = DOS_PATH_MAX;
    if (capacity <= DRIVE_PREFIX) return nullptr;
    const std::size_t cap = static_cast<std::size_t>(capacity);
    const bool owned = buffer == nullptr;
    if (owned) {
        buffer = static_cast<char*>(std::calloc(cap, 1));
        if (buffer == nullptr) fatalError("Out of memory", nullptr, EXIT_MEMORY);
    }
    const char sep = pathSep;
    auto fail = [&]() -> char* {
        if (owned) std::free(buffer);
        return nullptr;
    };

    if (path[0] == '\0') {
        if (!dosGetCurDir(curDir, sizeof curDir, sep)) return fail();
        if (std::strlen(curDir) + 4 > cap) return fail();
        buffer[0] = 'C';
        buffer[1] = ':';
        buffer[2] = sep;
        std::strcpy(buffer + 3, curDir);
        return buffer;
    }

    std::size_t used;
    if (path[0] != '\0' && path[1] == ':') {
        buffer[0] = path[0];
        buffer[1] = ':';
        path += DRIVE_PREFIX;
    } else {
        buffer[0] = 'C';
        buffer[1] = ':';
    }
    used = DRIVE_PREFIX;
    buffer[used] = '\0';

    if (path[0] != sep) {
        if (!dosGetCurDir(curDir, sizeof curDir, sep)) return fail();
        const std::size_t dirLength = std::strlen(curDir);
        if (used + 1 + dirLength + 1 + 1 > cap) return fail();
        buffer[used++] = sep;
        std::memcpy(buffer + used, curDir, dirLength);
        used += dirLength;
        if (dirLength != 0) buffer[used++] = sep;
        buffer[used] = '\0';
    }
    const std::size_t pathLength = std::strlen(path);
    if (used + pathLength + 1 > cap) return fail();
    std::memcpy(buffer + used, path, pathLength + 1);
    normalisePath(buffer);
    return buffer;
}
