// The command table, the banner and the usage text of tuk, with the start-up check that the
// texts in the program file are intact. Owns these texts.
#include "frontend/usage.h"

#include <cstdint>
#include <cstring>

#include "archive/crc32.h"
#include "console/textout.h"

// Indexed like COMMAND_LETTERS, so entry i titles letter i: index 4, P, is "Displaying". Adding a
// command means adding to both in the same place and raising COMMAND_COUNT.
const char* const COMMAND_TITLES[COMMAND_COUNT] = {
    "Adding files to",
    "eXtracting files from",
    "Updating",
    "Deleting files in",
    "Displaying",
    "Listing",
    "Verbose listing of",
    "Testing files in",
    "Extracting(w/o path) from",
    "Creating SFX of",
    "Adding comment to",
};

// One macro feeds both BANNER and VERSION_LINE, so the two cannot disagree; string literal joining
// builds BANNER at compile time.
#define TUK_VERSION_LINE "tuk 1.0 (2026-12-14)"
constexpr char BANNER[] = TUK_VERSION_LINE ", file archiver (/? for help)";
const char VERSION_LINE[] = TUK_VERSION_LINE;

// Every loop over these lines stops at the nullptr, so a line placed after it is neither shown nor
// covered by the self-check.
constexpr const char* USAGE_LINES[] = {
    "Syntax: tuk command /|-[options] arcspec [destination directory\\|/] [file ...]",
    "Commands:",
    " u: Update archive.\t\t\ta: Add files to archive.",
    " x: eXtract files from archive.\t\te: Extract files w/o path.",
    " t: Test files in archive.\t\tp: Display files on standard output.",
    " v: Verbose listing of contents.\tl: List contents of archive.",
    " d: Delete files from archive.\t\ts: Create SFX.",
    " c: Set comment.",
    "Options:\t\tMPASHR: Method/Path/Archive/System/Hidden/Readonly",
    " s:\t\t\tInclude subdirectories in search.",
    " p[0|1|2|3]\t\tAs given|Skip first directory|Full|Only name.",
    " d[a|b]yymmddhhmmss\tDate after|before.",
    " a[1|?|0][1|=|0]\tOnly those w/ archive high|don't care|low.",
    "\t\t\tSet afterwards|Let it be|Reset.",
    " o[0|1|2]\t\tOverwrite if newer|always overwrite|ask first.",
    " xfilename.ext\t\tSkip filename.ext, wildcards allowed.",
    " c.ext.ext\t\tCopy file w/ .ext. Def.; .ARC.ARJ.LZH.PAK.TUK.ZIP.ZOO.",
    " q[0..9]\t\tSize contra Speed. Speed increase.",
    " m[0..4]\t\tMethod 0=copy, 1..4 squeeze, 4 are default.",
    nullptr,
};

namespace {

// CRC-32 (reflected 0xEDB88320) of the banner and every usage line, worked out by the compiler.
// The same bytes are checked at run time against the copy in the program file.
constexpr std::uint32_t crcStep(std::uint32_t crc, const char* s) {
    for (; *s; ++s) {
        crc ^= static_cast<unsigned char>(*s);
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in only for odd values, with no branch inside the constexpr loop.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc;
}

constexpr std::uint32_t textsCrc() {
    std::uint32_t crc = crcStep(0xFFFFFFFFu, BANNER);
    for (const char* const* line = USAGE_LINES; *line; ++line) crc = crcStep(crc, *line);
    return ~crc;
}

// Fixed at build time from the source text.
constexpr std::uint32_t TEXTS_CRC = textsCrc();

}  // namespace

void showBanner() {
    outText(BANNER);
    outText("\n");
}

void showUsage() {
    for (const char* const* line = USAGE_LINES; *line; ++line) {
        outText(*line);
        outText("\n");
    }
}

void showUsageAsError() {
    for (const char* const* line = USAGE_LINES; *line; ++line) {
        errText(*line);
        errText("\n");
    }
}

bool selfCheckPasses() {
    // The same pieces are summed in the same order with strlen lengths, leaving out each NUL as
    // crcStep does. Any changed byte in the banner or a usage line in the program file makes the
    // sums differ.
    std::uint32_t crc = crc32Update(0, BANNER, static_cast<std::uint32_t>(std::strlen(BANNER)));
    for (const char* const* line = USAGE_LINES; *line; ++line)
        crc = crc32Update(crc, *line, static_cast<std::uint32_t>(std::strlen(*line)));
    return crc == TEXTS_CRC;
}
