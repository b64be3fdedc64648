// The l and v listings: headings, entry lines, totals and the date/time text.
#pragma once
#include <cstdint>

extern std::uint32_t listTotalOriginal;
extern std::uint32_t listTotalCompressed;

// How a listing looks, as the command line chose it.
struct ListStyle {
    bool verbose;  // v: the full stored name on a line of its own
    bool terse;    // -z1: no dashes, no method, attribute and CRC columns
    char pathSep;  // separator in stored names (the file part follows the last one)
};

// The headings; clears the running totals.
void listHeader(const ListStyle* style);
// The line (v: two lines) of currentEntry.
void listEntry(const ListStyle* style);
// The totals line with the date of the archive file archiveName, or "No match found!".
void listTotals(std::uint32_t count, const char* archiveName);
// 19 characters (plus NUL) into out.
void formatDateTime(std::uint16_t time, std::uint16_t date, char out[20]);
