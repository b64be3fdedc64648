// The machine-readable listings of l and v (tab-separated or JSON lines): one record a line
// for the archive, its comment, each entry and the totals, names in UTF-8.
#pragma once
#include <cstdint>

enum ListFormat : unsigned char {
    LIST_TEXT,  // the table of listing.cpp
    LIST_TSV,   // tab-separated fields; tab, LF, CR and backslash escaped as \t \n \r \\ .
    LIST_JSON,  // one JSON object a line
};

// The record of the archive archiveName; clears the running totals of listing.h.
void machineListArchive(ListFormat format, const char* archiveName);
// The record of the archive comment: n bytes of code page 437 text.
void machineListComment(ListFormat format, const char* text, std::uint32_t n);
// The record of currentEntry: full stored name, sizes, method, CRC, date and time, attributes.
void machineListEntry(ListFormat format);
// The totals record: count of listed entries, the running totals, the date of the archive file
// archiveName.
void machineListTotals(ListFormat format, std::uint32_t count, const char* archiveName);
