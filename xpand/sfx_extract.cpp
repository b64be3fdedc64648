// The self-extractor's handling of one entry: the output name kept below the current directory,
// the newer-only overwrite rule, the copy or decode with its spinner, and the CRC verdict.
#include <cstring>

#include "archive/block_io.h"
#include "archive/codec_files.h"
#include "archive/format.h"
#include "archive/streams.h"
#include "archive/workspace.h"
#include "console/brk.h"
#include "console/conout.h"
#include "console/fatal.h"
#include "console/textout.h"
#include "dos/out_file.h"
#include "xpand/sfx.h"

namespace {

constexpr char SFX_SEP = '/';  // separator of stored names once read (the reader converts '\')
constexpr char SPINNER[4] = {'\xB3', '/', '\xC4', '\\'};  // CP437 vertical and horizontal lines

// The part of a stored name that is written below the current directory: drive prefixes and
// leading separators are dropped (repeatedly, as "C:/C:x" would otherwise reach the host as an
// absolute path). Returns nullptr when the name must not be written: a ".." component would
// climb out of the current directory. (Symbolic links on the way are refused by the walk that
// opens the output file.)
char* safeOutputName(char* name) {
    for (;;) {
        if (*name == SFX_SEP)
            ++name;
        else if (((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':')
            name += 2;
        else
            break;
    }
    for (const char* p = name; *p != '\0';) {
        const char* end = std::strchr(p, SFX_SEP);
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (length == 2 && p[0] == '.' && p[1] == '.') return nullptr;
        if (end == nullptr) break;
        p = end + 1;
    }
    return name;
}

void sayRefused(const char* message, const char* name) {
    errText(message);
    errText(name);
    errText("!  Skipping!\n");
}

void skipEntry(const char* message, const char* name) {
    sayRefused(message, name);
    skipBytes(currentEntry.compressedSize);
}

}  // namespace

bool sfxMayWrite(const char* path, const DosOutFile* onDisk) {
    if (!onDisk->existing) return true;
    const EntryHeader& e = currentEntry;
    if (e.date > onDisk->date || (e.date == onDisk->date && e.time > onDisk->time)) return true;
    conPuts("\rSkipped ");
    conPuts(path);
    conNewline();
    skipBytes(e.compressedSize);
    return false;
}

void sfxExtractEntry() {
    const EntryHeader& e = currentEntry;
    int method = e.method & METHOD_MASK;
    if (method > METHOD_LAST) {
        errText("Unknown method!\n");
        skipBytes(e.compressedSize);
        return;
    }
    std::uint32_t crc = 0;
    char* name = safeOutputName(currentEntry.name);
    // Written below the current directory only, and put in place only when complete.
    DosOutFile place;
    DosOutFound found = name == nullptr ? DOS_OUT_LINK : dosOutFind(&place, "", name);
    if (found == DOS_OUT_LINK) {
        skipEntry("eXtract: Refusing unsafe name ", e.name);
        return;
    }
    if (found == DOS_OUT_FILE && !sfxMayWrite(name, &place)) {
        dosOutDiscard(&place);
        return;
    }
    // A read-only file is not overwritten, as on DOS; a pipe or device at the name is not
    // opened (the stub keeps one message for what it cannot write).
    DosFile* out = found <= DOS_OUT_FILE && !place.readOnly ? dosOutCreate(&place) : nullptr;
    if (out == nullptr) {
        dosOutDiscard(&place);
        skipEntry("eXtract: Can't open ", name);
        return;
    }
    conPuts("Unsqueezing ");
    conPuts(name);

    plainBytes = entryDataSize(e, method);
    if (method != METHOD_STORED) {
        const CodecReader reader = dosFileReader(inArchive);
        unsqueezeStart(&unsqueezer, method, e.compressedSize, &reader);
    }
    unsigned spin = 0;
    while (plainBytes != 0 && breakCount == 0) {
        conPutc(SPINNER[spin++ % 4]);
        conPutc('\b');
        std::uint32_t chunk = plainBytes < COPY_CHUNK ? plainBytes : COPY_CHUNK;
        plainBytes -= chunk;
        const std::uint8_t* data = window;
        if (method != METHOD_STORED) {
            stopOnCodecFailure(unsqueezeChunk(&unsqueezer, chunk), sfxOwnPath);
            data = unsqueezer.window;
        } else if (dosRead(inArchive, window, chunk) != chunk) {
            fatalError("Can't read", sfxOwnPath, EXIT_READ);
        }
        if (writeCounted(data, chunk, out, &crc) != chunk) {
            dosOutDiscard(&place);  // no partial file is left to pass for the entry
            fatalError("Can't write", name, EXIT_WRITE_OUTPUT);
        }
    }
    if (method != METHOD_STORED) unsqueezeFinish(&unsqueezer);
    conPutc(' ');
    // Written data may fail only when the last buffer goes out; that is a write error too.
    if (!dosOutClose(&place, e.time, e.date, e.attributes))
        fatalError("Can't write", name, EXIT_WRITE_OUTPUT);
    if (breakCount != 0) {
        dosOutDiscard(&place);
        return;
    }
    if (!dosOutPlace(&place)) {
        sayRefused("eXtract: Can't open ", name);
        return;
    }
    const bool good = crc == e.crc && !storedSizesDisagree(e, method);
    conPuts(good ? "\rCRC Ok for \n" : "\rCRC-error! \n");
}
