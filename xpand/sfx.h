// The self-extractor's own routines: start-up, the walk over the archive behind the stub, and
// the extraction of each entry into the current directory.
#pragma once
#include <cstdint>

#include "dos/out_file.h"

// The program's own path (a DOS name), set by sfxMain before sfxRun.
extern char* sfxOwnPath;

// Program entry: banner, self-check, break handler, then sfxRun. Returns only with code 0.
int sfxMain(int argc, char** argv);
// What the run does with each entry: extract it (no option), list it (--list), or decode and
// check it without writing (--test).
enum SfxMode : unsigned char { SFX_EXTRACT, SFX_LIST, SFX_TEST };

// Opens the own file, finds the archive behind the stub and handles every entry by mode; with
// a destination directory (-d), that directory is made when missing and entries are written
// below it. Ends the program through fatalError on every failure that stops the walk.
void sfxRun(SfxMode mode = SFX_EXTRACT, const char* destDir = nullptr);
// --list: writes the entry's size, date and name on standard output and passes its data.
void sfxListEntry();
// --test: decodes the entry, checks its CRC and shows the verdict; counts failures.
void sfxTestEntry();
extern std::uint32_t sfxTestFailures;
// Extracts currentEntry; leaves the own file right after the entry's data (unless a break
// stopped the copy, which ends the walk anyway).
void sfxExtractEntry();
// True when the output file path, found on disk as onDisk, may be written: it does not exist or
// is older than the entry. On false the skip is reported and the entry's data passed over.
bool sfxMayWrite(const char* path, const DosOutFile* onDisk);
// Closes the own file and releases its stream buffer; safe to call more than once.
void sfxClose();
