// The one record of everything the command line decides, kept by the front end. The entry
// routine and the switch parser fill it; the layers below get what they need of it as arguments
// (frontend/options.h), and the answer "all" to an overwrite question comes back into its flags.
#pragma once
#include <cstdint>

#include "dos/limits.h"

// Bits of Settings::flags.
constexpr std::uint16_t FLAG_SUBDIRS = 0x0001;
constexpr std::uint16_t FLAG_ONLY_ARCH_SET = 0x0002;
constexpr std::uint16_t FLAG_ONLY_ARCH_CLEAR = 0x0004;
constexpr std::uint16_t FLAG_SET_ARCH_AFTER = 0x0008;
constexpr std::uint16_t FLAG_RESET_ARCH_AFTER = 0x0010;
constexpr std::uint16_t FLAG_BEFORE = 0x0020;
constexpr std::uint16_t FLAG_AFTER = 0x0040;
constexpr std::uint16_t OVERWRITE_MASK = 0x0300;
constexpr std::uint16_t OVERWRITE_NEWER = 0x0000;
constexpr std::uint16_t OVERWRITE_ALWAYS = 0x0100;
constexpr std::uint16_t OVERWRITE_ASK = 0x0200;
constexpr std::uint16_t PATH_MASK = 0x0C00;
constexpr std::uint16_t PATH_AS_GIVEN = 0x0000;
constexpr std::uint16_t PATH_SKIP_FIRST = 0x0400;
constexpr std::uint16_t PATH_FULL = 0x0800;
constexpr std::uint16_t PATH_NAME_ONLY = 0x0C00;
constexpr std::uint16_t FLAG_HAVE_SKIPS = 0x1000;
constexpr std::uint16_t FLAG_TIMING = 0x2000;
constexpr std::uint16_t FLAG_TERSE = 0x4000;
constexpr std::uint16_t FLAG_XPAND = 0x8000;

constexpr int COPY_EXTENSIONS_MAX = 64;  // characters of the copy-extension list
constexpr const char* DEFAULT_COPY_EXTENSIONS = ".ARC.ARJ.LZH.PAK.TUK.ZIP.ZOO";

struct Settings {
    char command;                    // upper-case command letter, one of "AXUDPLVTESC"
    char switchChar;                 // '-' or '/'
    char archiveName[DOS_PATH_MAX];  // path of the current archive, upper case
    std::uint16_t flags;
    std::int16_t method;  // 0 stores, 1..4 squeeze
    std::uint16_t afterDate, afterTime;
    std::uint16_t beforeDate, beforeTime;
    char destDir[DOS_PATH_MAX];  // with its trailing separator, or empty
    char copyExtensions[COPY_EXTENSIONS_MAX + 1];
    bool matchAll;
    int speed;  // the character after switch q ('5' by default)
};

// The single instance. Defaults: switchChar '-', method 4, speed '5', before limits 0xFFFF,
// copyExtensions DEFAULT_COPY_EXTENSIONS, everything else 0.
extern Settings settings;
// Puts the defaults back (tests; the program sets them once at start).
void resetSettings();
