// Internals of the DOS services layer shared between its files: the code page 437 tables,
// UTF-8 decoding, the name cache notifications, the attribute computation for a stat result
// and the country formats. Nothing outside dos/ and its tests includes this header.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "dos/file.h"

// Unicode code point of a CP437 byte (0x00-0x1F and 0x7F are themselves).
std::uint32_t cp437ToUnicode(std::uint8_t b);
// CP437 byte for a Unicode code point; -1 when the character has none or is a control character.
int cp437FromUnicode(std::uint32_t cp);
// Decodes one UTF-8 sequence at s (n bytes available). Returns its length, 0 when malformed.
std::size_t utf8Decode(const unsigned char* s, std::size_t n, std::uint32_t* cp);
// Decodes one character as its composed form (NFC) would have it, as far as code page 437 is
// concerned: a letter followed by a combining accent becomes the accented letter where the code
// page has it, and a few characters become the one they stand for. Returns the bytes taken.
std::size_t utf8DecodeComposed(const unsigned char* s, std::size_t n, std::uint32_t* cp);
// True when the n bytes after a DOS_HOST_RUN mark are a component typed on the host: no control
// bytes, not dots only, and not spelt in code page 437 (else the mark is an ordinary CP437 byte).
bool isHostRunText(const char* s, std::size_t n);
// Upper and lower case of one CP437 byte (ASCII letters and the CP437 letter pairs).
std::uint8_t cp437Upper(std::uint8_t b);
std::uint8_t cp437Lower(std::uint8_t b);

// Writes all n bytes to the descriptor, resuming after interrupted and short writes.
bool hostWriteAll(int fd, const void* data, std::size_t n);
// Gives the regular file open as fd the DOS time, date and attributes (time, then the record of
// the stored bits, then the mode), all through the descriptor. baseName, the name the file has or
// will have, decides the hidden default; st receives the file's stat result (st_ino 0 when it
// could not be taken). False at the first step that fails.
bool hostSetInfoFd(int fd, const char* baseName, std::uint16_t time, std::uint16_t date,
                   std::uint8_t attributes, struct stat* st);

// A stream on a host descriptor opened by the layer (mode is a DosOpenMode); it owns fd from
// then on. nullptr when memory runs out (fd is then still the caller's).
DosFile* hostFileFromFd(int fd, unsigned char mode);

// Removes the temporary file of an output file not yet finished (out_file.cpp); called by
// dosExit, the way every run ends early.
void hostOutFilesAtExit();

// Longest single name component on the host (NAME_MAX) with room for UTF-8 growth.
constexpr std::size_t COMPONENT_MAX = 1024;

// The directory cache (name_cache.cpp): the first host name in directory order whose
// upper-cased CP437 form is key, in the directory named dir or open as dirFd. False when there
// is none, the directory cannot be read, or the name does not fit into cap bytes.
bool lookupInDir(const char* dir, const char* key, char* hostName, std::size_t cap);
bool lookupAt(int dirFd, const char* key, char* hostName, std::size_t cap);
// The same with the directory's stat result taken by the caller (its identity and time).
bool lookupAtStat(int dirFd, const struct stat* dirSt, const char* key, char* hostName,
                  std::size_t cap);
// The host name that opening a name of this key reaches in the directory, from its listing alone:
// the spelling exact (a host name) when it is there, else the first match in directory order.
// 1 when found, 0 when the directory holds no such name, -1 when the listing cannot tell (not
// readable, or the name does not fit into cap bytes).
int lookupSpellingAtStat(int dirFd, const struct stat* dirSt, const char* key, const char* exact,
                         char* hostName, std::size_t cap);

// Name cache notifications after the layer changed a directory. hostPath is the host path of
// the entry that appeared or vanished.
void nameCacheAdded(const char* hostPath);
void nameCacheRemoved(const char* hostPath);
// The same for the directory open as dirFd: name (a host name, or nullptr) appeared in it, and
// whatever else the layer itself changed in it is known.
void nameCacheChangedAt(int dirFd, const char* added);
// The same when the layer made name in the directory open as dirFd, whose stat result just
// before was `before`: when its listing was current then, the change needs no look at the
// directory now.
void nameCacheMadeAt(int dirFd, const struct stat* before, const char* added);
// The same when name (a host name) vanished from the directory open as dirFd.
void nameCacheRemovedAt(int dirFd, const char* removed);
// Forgets the directories the name mapping resolved lately (names.cpp).
void nameMapForget();
// A component to be created: with no lower-case letter it is lower-cased (CP437, n bytes).
void applyLowerCaseRule(char* comp, std::size_t n);

// Separates a host path into its directory ("." when there is none) and last component;
// false when the directory does not fit into cap bytes.
bool hostDirOf(const char* hostPath, char* dir, std::size_t cap, const char** last);
// Pushes the entries of the directory holding hostPath to stable storage, as far as the host
// allows (after a rename).
void syncDirOf(const char* hostPath);

// The DOS attribute byte of an existing host file whose stat result is st. baseName decides
// the hidden default.
std::uint8_t attrFromHost(const char* hostPath, const struct stat* st, const char* baseName);
// The same for the file open as fd.
std::uint8_t attrFromHostFd(int fd, const struct stat* st, const char* baseName);

struct DosCountry;
// Country settings from strftime formats of a date and a time (composites such as %x expanded
// with the current locale). Month-day-year, '/', ':' and 24 hours where a format says nothing.
void countryFromFormats(const char* dateFormat, const char* timeFormat, DosCountry* out);
