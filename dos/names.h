// DOS names on the host: CP437 <-> UTF-8, drive prefixes, separators, case-insensitive lookup
// with a per-directory cache, lower-case creation, and the split/merge of DOS paths.
#pragma once
#include <cstddef>

#include "dos/limits.h"

enum DosLookup : unsigned char {
    DOS_LOOKUP_EXISTING,  // every component must exist (any case)
    DOS_LOOKUP_CREATE,    // the last component may be new; a new one follows the lower-case rule
};

// Maps a DOS path to the host path that names the file: drive prefix dropped, '\' and '/' to
// '/', CP437 to UTF-8, each component matched exactly first, then case-insensitively (first match
// in directory order). Components that do not exist are mapped by the lower-case rule (no
// lower-case letter: created in lower case). Returns false when the result does not fit.
bool dosHostPath(const char* dosName, char* hostOut, std::size_t cap, DosLookup how);
// The host path dosHostPath gives for dosName when that exists as spelt, made without looking
// anything up: true when no directory typed by the user stands in for the name's directory
// (dosPreferTyped) and the result fits. Whether the path exists is the caller's to find out.
bool dosHostPathAsSpelt(const char* dosName, char* hostOut, std::size_t cap);
// The user typed the path `typed`; the program works with its upper-case form dosForm. Paths
// in dosForm's directory reach the host through the directory typed, in the spelling typed,
// even where another directory of that name in another case exists. One such directory is
// kept at a time; nothing is kept when it does not exist.
void dosPreferTyped(const char* typed, const char* dosForm);
// A path component typed by the user that code page 437 cannot spell travels in DOS names as
// DOS_HOST_RUN followed by its host bytes: it reaches the host as typed, is shown as typed, is
// kept by upper-casing, and is never stored in an archive (it is no CP437 name).
constexpr char DOS_HOST_RUN = 0x01;
// Converts a path typed on the host (UTF-8) into a DOS name: every component code page 437 can
// spell becomes CP437 (decomposed accents composed first); any other component becomes
// DOS_HOST_RUN and its bytes. Both separators stay as typed. False when it does not fit.
bool dosNameFromTyped(const char* typed, char* dosOut, std::size_t cap);
// Converts a host (UTF-8) name to CP437. False when it has a character outside CP437 or a '\'.
bool dosNameFromHost(const char* hostName, char* dosOut, std::size_t cap);
// Converts CP437 bytes to UTF-8 (every byte; control bytes pass unchanged). Returns the length
// written (output always NUL-terminated, truncated to fit).
std::size_t dosCp437ToUtf8(const char* src, std::size_t n, char* out, std::size_t cap);
// True when an existing component of the path (the last one included) is a symbolic link, so
// that writing through it could leave the intended directory.
bool dosPathHasLink(const char* dosName);
// Like dosPathHasLink, but only the components after the first keep bytes of dosName count
// (keep ends at a separator: a destination directory given by the user may itself be a link).
bool dosPathHasLinkBelow(const char* dosName, std::size_t keep);
// Prepares CP437 text for a screen or a text stream: under a UTF-8 locale every byte becomes
// UTF-8; otherwise bytes pass unchanged. Either way, control bytes other than tab, line feed,
// carriage return and backspace are shown as visible characters (their CP437 glyphs, or '?'),
// so names read from an archive cannot steer the terminal. Returns the length written; out is
// NUL-terminated and never holds a split character.
std::size_t dosDisplayText(const char* src, std::size_t n, char* out, std::size_t cap);
// Forgets cached directory listings (after the process changes directories behind the layer).
void dosForgetNameCache();

// Splits a DOS path into drive ("C:" or ""), directory (with its trailing separator), name and
// extension (with its dot). Both separators count. Each part buffer has DOS_PATH_MAX bytes.
void dosSplitPath(const char* path, char* drive, char* dir, char* name, char* ext);
// Joins the parts; false when the result would not fit into cap bytes.
bool dosMergePath(char* out, std::size_t cap, const char* drive, const char* dir, const char* name,
                  const char* ext);
