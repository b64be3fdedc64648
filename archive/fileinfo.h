// The three facts the archive keeps about a file on disk: DOS time, date and attribute byte.
#pragma once
#include <cstdint>

struct FileInfo {
    std::uint16_t time;
    std::uint16_t date;
    std::uint8_t attributes;
};

// Fills info; returns true on success. On failure the fields that could not be read are 0
// (a directory or unreadable file keeps its attributes, with time and date 0).
bool getFileInfo(const char* path, FileInfo* info);
// Sets attributes, then date and time; stops quietly at the first failure.
void setFileInfo(const char* path, const FileInfo* info);
