// The self-extractor's own routines: start-up, the walk over the archive behind the stub, and
// the extraction of each entry into the current directory.
#pragma once

// The program's own path (a DOS name), set by sfxMain before sfxRun.
extern char* sfxOwnPath;

// Program entry: banner, self-check, break handler, then sfxRun. Returns only with code 0.
int sfxMain(int argc, char** argv);
// Opens the own file, finds the archive behind the stub and extracts every entry.
// Ends the program through fatalError on every failure that stops the walk.
void sfxRun();
// Extracts currentEntry; leaves the own file right after the entry's data (unless a break
// stopped the copy, which ends the walk anyway).
void sfxExtractEntry();
// True when path may be written: it does not exist or is older than the entry. On false the
// skip is reported and the entry's data passed over.
bool sfxMayWrite(const char* path);
// Closes the own file and releases its stream buffer; safe to call more than once.
void sfxClose();
