// Working files beside a file and the replacement of that file by one of them: unique names
// created exclusively, a lock tied to the file's identity, and renames within one directory.
#pragma once
#include <cstdint>

#include "dos/file.h"
#include "dos/limits.h"

// What dosOpenLocked found.
enum DosLockResult : std::uint8_t {
    DOS_LOCK_TAKEN,    // the file is open for reading and locked
    DOS_LOCK_MISSING,  // no file of that name
    DOS_LOCK_BUSY,     // another live process holds the lock
    DOS_LOCK_NO_OPEN,  // the file exists but cannot be opened (or is no regular file)
    DOS_LOCK_FAILED,   // the host cannot lock it
};

// Opens an existing regular file for reading and takes an exclusive lock on the file itself
// (whatever path leads to it), without waiting. On DOS_LOCK_TAKEN *out holds the lock until it is
// closed, and the name still led to the locked file after the lock was taken: a file replaced in
// the meantime is let go and its successor taken instead.
DosLockResult dosOpenLocked(const char* name, DosFile** out);
// True when the open file has no write permission for its owner (the DOS read-only attribute).
bool dosIsReadOnly(const DosFile* f);

// A working file: its host path, empty when there is none. The record must stay in place while
// the file exists: a file still there when the process exits is deleted then.
struct DosWorkFile {
    char host[DOS_PATH_MAX];
};

// Creates a new empty file in the directory of the DOS path `beside` (which need not exist),
// named `stem` (host spelling) followed by a dot and a random tail. It is created exclusively:
// never an existing file, never through a link. Opens it in a write mode. nullptr when the
// directory cannot take it (wf then stays empty).
DosFile* dosCreateWorkFile(const char* beside, const char* stem, DosOpenMode mode, DosWorkFile* wf);
// Opens the working file again in a read mode; nullptr on failure.
DosFile* dosReopenWorkFile(const DosWorkFile* wf, DosOpenMode mode);
// Deletes the working file when there is one, and empties the record.
void dosDeleteWorkFile(DosWorkFile* wf);
// Gives the open working file the permission bits of the open file `from`. False on failure.
bool dosTakeMode(DosFile* work, const DosFile* from);

// What dosPlaceWorkFile did.
enum DosPlaceResult : std::uint8_t {
    DOS_PLACED,        // the working file now goes by the target's name (the record is empty)
    DOS_PLACE_TAKEN,   // the target is not what it was: nothing was changed
    DOS_PLACE_FAILED,  // the host refused the rename: nothing was changed
};
// Puts the working file in the place of the DOS path `target` in one step. With `held` (an open
// file) the target must still name that file, and is replaced; without it the target must not
// exist, and a file that appeared under its name meanwhile is never replaced.
DosPlaceResult dosPlaceWorkFile(DosWorkFile* wf, const char* target, const DosFile* held);
