// Extracting (x, e), displaying (p) and testing (t) the current entry.
#pragma once

#include <cstdint>

#include "codec/codec_io.h"
#include "dos/out_file.h"

// What to do when an entry's output file exists.
enum class Overwrite : std::uint8_t {
    NEWER,   // write only when the entry is newer than the file
    ALWAYS,  // write
    ASK,     // ask each time; the answer "all" turns the mode to ALWAYS
};

// How the entries of a run are extracted (x, e, p) or tested (t); the caller takes them from
// the command line.
struct ExtractOptions {
    char command;             // 'X' writes the stored path, 'E' its last part, 'P' standard output
    Overwrite* overwrite;     // the question may turn it to ALWAYS for the rest of the run
    const char* destDir;      // put before every output path: empty, or ending in a separator
    const char* archiveName;  // the archive being read, for messages
    bool terse;               // no "CRC ok" line for a good entry
};

// Writes the current entry (command X, E or P), its data read from inArchive, and shows its
// verdict. Failures that stop the walk end the program through fatalError.
void extractEntry(const ExtractOptions* options);
// The current entry's bytes, decoded ahead by the caller: the first `good` bytes of its data,
// then the failure that stops the data there (CODEC_CORRUPT, or CODEC_READ_ERROR for stored
// data cut short) unless all of it is good.
struct DecodedEntry {
    const std::uint8_t* bytes;
    std::uint32_t good;
    CodecStatus status;
};
// extractEntry with the entry's bytes taken from `decoded` instead of inArchive, which already
// stands behind the entry's data and is left there.
void extractDecodedEntry(const ExtractOptions* options, const DecodedEntry* decoded);
// Decodes the current entry, checks its CRC and shows the verdict (options: archiveName, terse).
void testEntry(const ExtractOptions* options);
// True when the output file found at out may be written by the mode, which the question may turn
// to ALWAYS; otherwise shows "\rSkipped " and skips the entry's data.
bool mayOverwrite(Overwrite* mode, const DosOutFile* out);
