// The open archive streams and counters of one archive run: the input archive, the output
// (temporary) archive, the file being added, and errorCount. The driver opens and closes them;
// the entry operations and the codec only read and write through them.
#pragma once
#include <cstdint>

#include "codec/decode.h"
#include "dos/file.h"

extern DosFile* inArchive;   // archive being read (xpand: its own file)
extern DosFile* outArchive;  // temporary archive being written
extern DosFile* inFile;      // file being added (read by the encoder)
// The decoder context of the run's entries and comments (one stream at a time).
extern Unsqueezer unsqueezer;
// Entries and comments that failed their CRC check, for the whole program run.
extern std::uint32_t errorCount;

// The separators of stored names in this run, set by the program before it opens an archive.
extern char pathSep;     // separator written between path components ('/' until set)
extern char foreignSep;  // the other one ('\\' until set), turned into pathSep in names read
                         // from an archive
