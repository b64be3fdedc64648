// The DOS attribute byte and the DOS packed date and time of files on the host.
// Hidden, system and archive live in the extended attribute user.tuk.dosattr with the mode bits.
#pragma once
#include <cstdint>

struct DosFile;

bool dosGetAttr(const char* name, std::uint8_t* attributes);  // false when the file does not exist
bool dosSetAttr(const char* name, std::uint8_t attributes);
// Modification time in DOS packed form (local time). Fails, like opening on DOS, for directories
// and files that cannot be opened for reading.
bool dosGetTime(const char* name, std::uint16_t* time, std::uint16_t* date);
bool dosSetTime(const char* name, std::uint16_t time, std::uint16_t date);
// Conversions between DOS packed local time and host seconds since the epoch.
std::int64_t dosTimeToHost(std::uint16_t time, std::uint16_t date);
void dosTimeFromHost(std::int64_t seconds, std::uint16_t* time, std::uint16_t* date);
// What a file opened for reading shows DOS: its length, attribute byte and modification time.
struct DosFileFacts {
    std::int64_t length;
    std::uint8_t attributes;
    std::uint16_t time;
    std::uint16_t date;
};
// Opens an existing file for binary reading as dosOpen does, and describes it through the open
// descriptor, so that the facts are those of the very file read, whatever its name names
// meanwhile. nullptr as dosOpen (facts untouched).
DosFile* dosOpenDescribed(const char* name, DosFileFacts* facts);
