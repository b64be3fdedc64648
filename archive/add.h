// Adding one file as a new entry at the end of the output archive.
#pragma once
#include <cstdint>

#include "dos/file.h"

// Which part of the path a file was named by goes into its stored name.
enum class PathMode : std::uint8_t {
    AS_GIVEN,    // the path as typed (a drive prefix dropped)
    SKIP_FIRST,  // without its first component
    FULL,        // the full path from the root
    NAME_ONLY,   // the last component alone
};

// How files are added; the caller takes them from the command line.
struct AddOptions {
    int method;     // 0 stores, 1..4 squeeze
    int speed;      // squeeze level: '0'..'9' ('5' the default), 0xEC unbounded
    bool textRule;  // the squeezer's rule for text input
    PathMode pathMode;
    const char* copyExtensions;  // files of these extensions are stored (hasCopyExtension)
    bool terse;                  // no result line for a file that was added
};

// Adds the file named by currentEntry.name. With replacing set, inArchive stands at the old
// entry's data and is moved past it once the file is open. Returns 1 when written, 0 when the
// file could not be opened or cannot be stored (reported on standard error and counted in
// errorCount; nothing written). A file that changed while it was read is archived as far as
// the length it had when opened, reported and counted too.
int addEntry(const AddOptions* options, int replacing);
// Reports a file that is not archived as it should be: "ADD: " + what + name + "!" on standard
// error. It counts as a failed check, so the run ends with "Errors found".
void reportFailedFile(const char* what, const char* name);
// Ends the progress line of the entry just written (currentEntry) with its result, "NN.N%
// squeezed from NAME" or "Stored NAME" (nothing when terse), and reports the file by name when
// it changed while it was read.
void showAddResult(const char* name, std::uint16_t clearWidth, bool changed, bool terse);
// The name under which adding the file `path` stores it: the path mode applied, either
// separator taken as one, a lone dot at the end dropped, upper case. out has DOS_PATH_MAX bytes.
void storedNameOf(const char* path, PathMode mode, char* out);
// Why a file of `length` bytes (-1: unknown) stored as storedName cannot become an entry (the
// text addEntry reports before the name), or nullptr when it can.
const char* entryRefusal(const char* storedName, std::int64_t length);
// Copies inFile from its start into outArchive, counting into plainBytes and packedBytes.
// Returns the CRC-32 of the bytes copied.
std::uint32_t storeData(std::uint32_t length);
// Stores the open file f from its start into outArchive, as far as length bytes, as addEntry
// stores a file it gives up squeezing (with its progress, counting into plainBytes and
// packedBytes). Returns the CRC-32 of the bytes stored; shrank says the file ended before length,
// grew that it went on past it.
std::uint32_t storeFromStart(DosFile* f, std::uint32_t length, bool* shrank, bool* grew);
// True when f yields one more byte: read to the length taken at open, the file went on past it
// (a file of the host's own, such as those under /proc, may report no length and still hold bytes).
bool fileGoesOn(DosFile* f);
// Completes the entry in currentEntry whose header was written at headerPos and its data from
// dataPos: sizes from plainBytes and packedBytes, the CRC given; writes the header again and
// leaves outArchive right after the data (even where an abandoned squeeze had written further).
void rewriteEntryHeader(std::int64_t headerPos, std::int64_t dataPos, std::uint32_t crc);
// True when name's extension (its last dot and the next three characters, missing ones taken
// as 0xFF) occurs as one run in list, i.e. the file is stored without squeezing.
bool hasCopyExtension(const char* name, const char* list);
// Absolute DOS path of path ("C:" + current directory + path, "." and ".." components resolved).
// capacity 0 means DOS_PATH_MAX (host paths are longer than DOS's 80); 1 or 2 fail. Returns
// buffer (allocated zero-filled when null, freed again on failure), or nullptr when the result
// does not fit or the current directory cannot be read. Allocation failure: "Out of memory", 1.
char* fullPathOf(const char* path, int capacity, char* buffer);
