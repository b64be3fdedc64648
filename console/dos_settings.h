// Country settings, upper-casing of names and the y/N/all question.
#pragma once
#include <cstdint>

extern std::uint16_t dateOrder;  // 0 month-day-year, 1 day-month-year, else year-month-day
extern char dateSep;
extern char timeSep;
extern std::uint16_t clock24;  // 1: 24-hour clock

// Reads the country settings (dateOrder, dateSep, timeSep, clock24). Once at start.
void initDosSettings();
// Upper-cases a CP437 name in place and returns it.
char* upcaseName(char* name);
// Asks "text name (y/N/all)? " on the console and reads one key. Returns true for yes: 'y' or
// 'Y', or any key once *all is set. 'a'/'A' sets *all, for the caller to keep for the rest of
// the run.
bool askYesNoAll(const char* text, const char* name, bool* all);
