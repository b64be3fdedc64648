// The long options of tuk (--help, --version, --quiet, --list=FORMAT and "--"), taken out of
// the argument vector before the command line is read the DOS way.
#pragma once
#include "archive/listing_machine.h"

struct LongOptions {
    bool quiet;             // no banner, titles or console output (--quiet, --list, -b)
    ListFormat listFormat;  // --list=tsv or --list=json; LIST_TEXT otherwise
    int namesFrom;          // arguments from this index on are names, never switches ("--")
};
extern LongOptions longOptions;

// Removes every long option before "--" (and "--" itself) from argv and returns the new
// argument count; sets longOptions. --help and --version write to standard output and end the
// program with code 0; an unknown long option or list format ends it with code 22.
int takeLongOptions(int argc, char** argv);
// True when argument i may be a switch: it is not behind "--".
bool mayBeSwitch(int i);
