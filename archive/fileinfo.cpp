// Reading and setting a file's DOS attribute byte and packed modification date and time.
#include "archive/fileinfo.h"

#include "dos/attr.h"

bool getFileInfo(const char* path, FileInfo* info) {
    info->time = 0;
    info->date = 0;
    info->attributes = 0;
    std::uint8_t attributes = 0;
    if (!dosGetAttr(path, &attributes)) return false;
    info->attributes = attributes;
    std::uint16_t time = 0, date = 0;
    // Directories and files that cannot be opened have no readable time, as on DOS.
    if (!dosGetTime(path, &time, &date)) return false;
    info->time = time;
    info->date = date;
    return true;
}

void setFileInfo(const char* path, const FileInfo* info) {
    // Attributes first: the time is still set on a file that has just become read-only.
    if (!dosSetAttr(path, info->attributes)) return;
    dosSetTime(path, info->time, info->date);
}
