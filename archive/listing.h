// The l and v listings: headings, entry lines, totals and the date/time text.
#pragma once
#include <cstdint>

extern std::uint32_t listTotalOriginal;
extern std::uint32_t listTotalCompressed;

void listHeader();
void listEntry();
void listTotals(std::uint32_t count);
// 19 characters (plus NUL) into out.
void formatDateTime(std::uint16_t time, std::uint16_t date, char out[20]);
