// The long options of tuk: recognised anywhere before "--", removed from the argument vector
// so that the DOS switch parser never sees them. Owns longOptions and the --help text.
#include "frontend/long_options.h"

#include <climits>
#include <cstring>

#include "console/fatal.h"
#include "console/textout.h"
#include "dos/console_io.h"
#include "frontend/usage.h"

// Defaults: namesFrom starts at INT_MAX, so mayBeSwitch is true for every index until a "--" is
// seen.
LongOptions longOptions = {false, LIST_TEXT, INT_MAX};

namespace {

constexpr const char* LIST_PREFIX = "--list=";

// The nullptr entry ends the list for showHelp's loop.
constexpr const char* LONG_HELP_LINES[] = {
    "Long options (anywhere before --):",
    " --help\t\t\tShow this text.",
    " --version\t\tShow the version.",
    " --quiet, -b\t\tNo banner, titles, progress or console output; only",
    "\t\t\tlistings and p data on standard output, warnings and errors",
    "\t\t\ton standard error. Exit code 6 when anything was skipped.",
    " --list=tsv|json\tl, v: one record a line for scripts (implies --quiet).",
    " --\t\t\tEvery later argument is a name, even one beginning with -.",
    nullptr,
};

// Only the exact lower-case names match, so "--list=TSV" returns false and takeLongOptions ends
// the program; *format is left unchanged then.
bool isListFormat(const char* name, ListFormat* format) {
    if (std::strcmp(name, "tsv") == 0) {
        *format = LIST_TSV;
        return true;
    }
    if (std::strcmp(name, "json") == 0) {
        *format = LIST_JSON;
        return true;
    }
    return false;
}

[[noreturn]] void showHelp() {
    showUsage();
    for (const char* const* line = LONG_HELP_LINES; *line; ++line) {
        outText(*line);
        outText("\n");
    }
    dosExit(EXIT_OK);
}

[[noreturn]] void showVersion() {
    outText(VERSION_LINE);
    outText("\n");
    dosExit(EXIT_OK);
}

}  // namespace

// Compacts argv in place, with kept as the next free slot. Example: {prog, "x", "--quiet",
// "a.tuk", "--", "--f"} becomes {prog, "x", "a.tuk", "--f"}, with namesFrom 3, and 4 is returned.
int takeLongOptions(int argc, char** argv) {
    int kept = 1;
    int i = 1;
    for (; i < argc; ++i) {
        const char* arg = argv[i];
        // Names and single-dash switches (a lone "-" included) are kept in order.
        if (arg[0] != '-' || arg[1] != '-') {
            argv[kept++] = argv[i];
            continue;
        }
        if (arg[2] == '\0') {
            // kept is the index the next argument takes after compaction, so namesFrom counts in
            // the new argv, as mayBeSwitch is later asked.
            longOptions.namesFrom = kept;
            ++i;
            break;
        }
        if (std::strcmp(arg, "--help") == 0) showHelp();
        if (std::strcmp(arg, "--version") == 0) showVersion();
        if (std::strcmp(arg, "--quiet") == 0) {
            longOptions.quiet = true;
        } else if (std::strncmp(arg, LIST_PREFIX, std::strlen(LIST_PREFIX)) == 0 &&
                   isListFormat(arg + std::strlen(LIST_PREFIX), &longOptions.listFormat)) {
            longOptions.quiet = true;
        } else {
            fatalError("Unknown/illegal switch", arg, EXIT_SWITCH);
        }
    }
    // Behind "--" every argument is kept as it is, even one shaped like a long option.
    for (; i < argc; ++i) argv[kept++] = argv[i];
    argv[kept] = nullptr;
    return kept;
}

bool mayBeSwitch(int i) {
    return i < longOptions.namesFrom;
}
