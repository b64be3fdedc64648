// Directory services on the host: delete, rename, make directory, current directory, file
// identity, and the directory search by DOS pattern and attribute mask (find first / find next).
#pragma once
#include <cstddef>
#include <cstdint>

#include "dos/limits.h"

bool dosDelete(const char* name);
// Renames, replacing an existing target in one step. False on failure (e.g. across file systems).
bool dosRename(const char* from, const char* to);
bool dosMkdir(const char* name);
// Makes the directory the current one (relative names then start there). False on failure.
bool dosChangeDir(const char* name);
// The current directory as DOS reports it: no drive, no leading separator, components upper-cased
// CP437 joined by sep ("" at the root). False when it cannot be read or does not fit.
bool dosGetCurDir(char* out, std::size_t cap, char sep);
// True when both names exist and are the same file on disk.
bool dosSameFile(const char* a, const char* b);
// The identity of an existing file or directory (a link counts as what it points to): two
// names name the same file exactly when their identities are equal. False when it does not exist.
struct DosFileId {
    std::uint64_t device;
    std::uint64_t inode;
};
bool dosFileId(const char* name, DosFileId* id);

// DOS attribute bits.
constexpr std::uint8_t DOS_ATTR_READONLY = 0x01;
constexpr std::uint8_t DOS_ATTR_HIDDEN = 0x02;
constexpr std::uint8_t DOS_ATTR_SYSTEM = 0x04;
constexpr std::uint8_t DOS_ATTR_VOLUME = 0x08;
constexpr std::uint8_t DOS_ATTR_DIRECTORY = 0x10;
constexpr std::uint8_t DOS_ATTR_ARCHIVE = 0x20;

// One directory search. `name` is the found name, upper-cased CP437; the rest describes it.
struct DosFind {
    char name[DOS_PATH_MAX];
    std::uint8_t attributes;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t size;
    // Names outside CP437 passed over with a warning since the search started, by kind, so
    // that the caller can count the ones it would have taken.
    std::uint32_t skippedFiles;
    std::uint32_t skippedDirs;
    // The found entry's own name on the host. caseTwin is set when another name in the
    // directory has the same DOS name and is the one that opening that name reaches (its exact
    // spelling, else the first in directory order): this entry cannot be reached from DOS, and
    // takenName holds the other one. A caller that would take it passes it over and says so
    // with dosWarnCaseTwin.
    char hostName[DOS_PATH_MAX];
    // The DOS name that reaches this entry most directly: the host's own spelling in code page
    // 437 where it maps back to exactly hostName, else `name`. Its case is the host's, so show
    // and store `name`.
    char reachName[DOS_PATH_MAX];
    bool caseTwin;
    char takenName[DOS_PATH_MAX];
    // search state, owned by dos/
    void* handle;
    std::uint8_t mask;
    bool dirsOnly;
    // The searched directory's identity and time, taken at its first case-insensitive lookup:
    // the one listing serves the whole search.
    bool dirKnown;
    std::uint64_t dirDev, dirIno;
    std::int64_t dirSec, dirNsec;
    char pattern[DOS_PATH_MAX];
    char hostDir[DOS_PATH_MAX];
};
// Starts a search for a DOS pattern ("DIR/*.C"); wildcards only in the last component, matched
// like the entry matcher ('*' stops at the dot, "*.*" matches all, '?' one character) after
// upper-casing. Hidden, system and directory entries are found only when their bits are in the
// mask. Host names outside CP437, and devices, pipes and sockets, are passed over with a warning
// on standard error; a symbolic link counts as what it points to (a dangling one is passed
// over). False when nothing matches (the search is then closed).
bool dosFindFirst(const char* pattern, std::uint8_t mask, DosFind* f);
// The same search for a caller that takes only directories: entries the host lists as regular
// files are passed over unexamined (but still warned about when the search would warn).
bool dosFindFirstDirs(const char* pattern, std::uint8_t mask, DosFind* f);
bool dosFindNext(DosFind* f);   // false at the end (the search is then closed)
void dosFindClose(DosFind* f);  // safe to call more than once
// Writes the warning for a case twin found by the search to standard error: "Skipped ", its
// path and the name that is taken instead.
void dosWarnCaseTwin(const DosFind* f);
// The wildcard test of the search: one name component (upper-cased CP437) against a pattern
// component. '*' stops at the dot ("*.*" matches every name, "*" only names without a dot);
// in a name with more dots than the rest of the pattern, the extension follows the last dot.
bool dosMatchName(const char* pattern, const char* name);
