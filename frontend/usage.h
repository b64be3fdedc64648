// The command table, the banner and the usage text of tuk.
#pragma once

constexpr const char* COMMAND_LETTERS = "AXUDPLVTESC";
constexpr int COMMAND_COUNT = 11;

extern const char* const COMMAND_TITLES[COMMAND_COUNT];  // title lines of each command
extern const char BANNER[];
extern const char VERSION_LINE[];        // "tuk", the version and its date
extern const char* const USAGE_LINES[];  // nullptr-terminated

void showBanner();        // banner line on standard output
void showUsage();         // usage text on standard output
void showUsageAsError();  // the same on standard error (quiet mode)
// True when the banner and usage text are intact.
bool selfCheckPasses();
