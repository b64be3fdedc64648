// The files of one archive run beside the input archive: the lock on the archive, the temporary
// archive, the flag list of the archive-attribute pass, and the replacement of the archive.
#pragma once
#include <cstdint>

#include "dos/dir.h"
#include "dos/file.h"

// Opens the archive of a, u, d or c and locks it against every other run, before anything of it is
// read; the lock lasts until the archive has been replaced or the run ends. nullptr when there is
// no archive of that name. Ends the program: an archive named *.EXE (26), an archive locked by a
// live run ("Can't open" temp archive, 10), a read-only archive ("Can't create", 11), an archive
// that cannot be opened (7).
DosFile* openArchiveToChange();
// True when the name ends in ".EXE" (any case): a self-extracting program, never changed.
bool isSfxName(const char* name);
// Creates the temporary archive beside the archive (a unique name of its own) with a new archive
// header, and the flag list when an attribute pass is asked for. Failures end the program:
// "Can't open" (10), "Can't write" temp arcfile (3).
void createSessionFiles(std::uint8_t hostSystem);
// True when the name part of spec is a working file's name ("$TKAR$TK.TUK", the flag list, the
// list of a wildcard archive spec), with or without the tail a run gives it on disk: such a file
// belongs to a run, this one or another.
bool isWorkingName(const char* spec);
// The archive's identity on disk, taken once for the test of every file spec.
struct OwnFiles {
    bool archiveExists;
    DosFileId archive;
};
OwnFiles ownFiles();
// True when the spec names the archive itself or a working file (of this run or another), by
// spelling or by identity on disk; such a spec is never added. openName is the name the spec's
// file is opened by (specOpenName).
bool isOwnFile(const OwnFiles* own, const char* spec, const char* openName);
// Appends a path to the flag list when it is in use.
void noteForFlagPass(const char* path);
// Ends the temporary archive, flushes it to stable storage and renames it over the archive in one
// step while the lock is held; a new archive never replaces a file that appeared meanwhile.
// Failures end the program (3, 11) with the archive's name untouched and the working files gone.
void replaceArchive();
// Sets or clears the archive attribute of every file in the flag list, then deletes the list.
void runFlagPass();
// Releases the input archive's stream buffer (the input itself is closed by the caller).
void releaseInputBuffer();
