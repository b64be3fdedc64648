// Output files of extraction, kept below their destination whatever changes on disk meanwhile:
// the directories on the way are opened one from the other without following links, a new file
// is made at the name exclusively when nothing stands there (and removed again unless complete),
// otherwise beside it and renamed over the old file when complete, and time, attributes and mode
// are set through the open descriptor.
#pragma once
#include <cstdint>

#include "dos/file.h"

// What dosOutFind met at the output path.
enum DosOutFound : std::uint8_t {
    DOS_OUT_NEW,      // nothing at the name: the file will be new
    DOS_OUT_FILE,     // a regular file (its date, time and write permission are filled in)
    DOS_OUT_LINK,     // a symbolic link on the way or at the name (or a ".." component)
    DOS_OUT_SPECIAL,  // a pipe, socket or device at the name
    DOS_OUT_FAILED,   // the destination or a directory on the way cannot be opened or made, or
                      // the name is a directory or empty
};

// Room for one host name component (NAME_MAX with room for UTF-8 growth) and the temporary name.
constexpr int DOS_OUT_NAME_ROOM = 1024;
constexpr int DOS_OUT_TEMP_ROOM = 32;

// One output file. Fields are read by the caller; only dos/ changes them.
struct DosOutFile {
    int dirFd;                     // the directory that holds the file; -1 when released
    DosFile* stream;               // the new file while it is written
    bool existing;                 // DOS_OUT_FILE: a file stands at the name
    std::uint16_t time, date;      // DOS_OUT_FILE: the existing file's DOS time and date
    bool readOnly;                 // DOS_OUT_FILE: the existing file has no owner write access
    std::uint32_t mode;            // DOS_OUT_FILE: its permission bits, kept by the new file
    std::uint64_t dev, ino;        // DOS_OUT_FILE: its identity
    bool keptDir;                  // dirFd belongs to the walk kept by dosOutFindKept
    bool direct;                   // the new file was made at the name itself
    bool madeKnown;                // direct: madeDev and madeIno hold its identity
    std::uint64_t madeDev;         // direct: the new file's device
    std::uint64_t madeIno;         // direct: its inode
    char name[DOS_OUT_NAME_ROOM];  // the host name of the file in its directory
    char temp[DOS_OUT_TEMP_ROOM];  // the temporary name while it exists, "" otherwise
};

// Finds the place of rel (a DOS path, components split at either separator) below destDir (a
// DOS directory name ending with a separator, "" for the current directory; it may itself be a
// symbolic link, the user's choice, and is made when missing). Each component is matched exactly
// first, then case-insensitively; missing directories are made with the lower-case rule, and
// no link is followed. For DOS_OUT_NEW and DOS_OUT_FILE the directory stays open in out until
// dosOutPlace or dosOutDiscard; otherwise out holds nothing open.
DosOutFound dosOutFind(DosOutFile* out, const char* destDir, const char* rel);
// The same, for a run of many files: the directories of the last path found stay open, and a
// file in the same directory as the one before is found without walking the path again. Each
// directory kept is first checked to be still what its name names (not followed, the same
// identity), so that nothing more is trusted than a walk would trust.
DosOutFound dosOutFindKept(DosOutFile* out, const char* destDir, const char* rel);
// True when the existing file at the output path is the file open as f.
bool dosOutIsOpenFile(const DosOutFile* out, const DosFile* f);
// Creates the new file and returns its stream (nullptr on failure): at the output name when
// nothing stood there (exclusively, not through a link), else under a unique temporary name
// beside it; an existing file's permission bits carry over. Until dosOutPlace or dosOutDiscard,
// an exit through dosExit removes the new file.
DosFile* dosOutCreate(DosOutFile* out);
// Writes out the stream, gives the file the DOS time, date and attributes through its descriptor
// and closes it. False when a write failed (the file is then discarded).
bool dosOutClose(DosOutFile* out, std::uint16_t time, std::uint16_t date, std::uint8_t attributes);
// Puts the closed new file in place (renamed over the output name unless made there) and
// releases the directory. False when the rename failed (the file is then discarded).
bool dosOutPlace(DosOutFile* out);
// Closes and removes the new file if there is one (one made at the output name only while that
// name still holds it) and releases the directory; safe to repeat.
void dosOutDiscard(DosOutFile* out);
