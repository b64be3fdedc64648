// The files of one archive run besides the input archive: the temporary archive with its lock,
// the flag list of the archive-attribute pass, and the replacement of the archive by the new one.
#pragma once
#include <cstdint>

// Creates the temporary archive (guarded by a lock against another live run in the same
// directory) with a new archive header, and the flag list when an attribute pass is asked for.
// Failures end the program: "Can't open" (10), "Can't write" temp arcfile (3).
void createSessionFiles(std::uint8_t hostSystem);
// True when the spec names the archive itself or one of the program's working files, by
// spelling or by identity on disk; such a spec is never added.
bool isOwnFile(const char* spec);
// Appends a path to the flag list when it is in use.
void noteForFlagPass(const char* path);
// Ends the temporary archive and puts it in the archive's place in one step. Failures end the
// program (3, 2, 11) with the old archive unchanged under its name.
void replaceArchive();
// Sets or clears the archive attribute of every file in the flag list, then deletes the list.
void runFlagPass();
// Releases the input archive's stream buffer (the input itself is closed by the caller).
void releaseInputBuffer();
