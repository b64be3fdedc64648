// The option switches, the destination directory and the settings record's defaults: every
// switch with its valid and invalid arguments, the rules that only add bits, and the fatal exits
// with their exact messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/streams.h"
#include "frontend/options.h"
#include "frontend/selection.h"
#include "frontend/settings.h"
#include "frontend/switches.h"
#include "support_capture.h"

namespace {

// Taken before any test runs; settings is constant-initialised, so this is its start state.
const Settings initialSettings = settings;

// An argument vector "tuk <command> args..." whose strings the parser may blank.
struct Argv {
    // strings owns the text and pointers points into it, ending in a null entry like the argv of
    // main. strings is complete before any pointer is taken and neither vector changes afterwards,
    // so the pointers stay valid.
    std::vector<std::string> strings;
    std::vector<char*> pointers;
    explicit Argv(char command, const std::vector<std::string>& args) {
        strings = {"tuk", std::string(1, command)};
        strings.insert(strings.end(), args.begin(), args.end());
        for (auto& s : strings) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings.size()); }
    char** argv() { return pointers.data(); }
    // The arguments after the command letter as the parser left them ("" when blanked).
    std::vector<std::string> rest() const {
        std::vector<std::string> out;
        // If the parser blanks an argument by putting a NUL at its start, c_str() makes it read
        // back as "" although the std::string keeps its length. Index 2 skips "tuk" and the
        // command letter.
        for (size_t i = 2; i < strings.size(); ++i) out.push_back(strings[i].c_str());
        return out;
    }
};

// Each case starts from reset settings and empty spec tables. With '-' the path separator is '/'
// and '\' is foreign, and with '/' it is the reverse. This decides which trailing character marks
// a destination directory.
void startFresh(char command, char switchChar = '-') {
    resetSettings();
    freeSpecTables();
    settings.command = command;
    settings.switchChar = switchChar;
    pathSep = switchChar == '-' ? '/' : '\\';
    foreignSep = switchChar == '-' ? '\\' : '/';
}

// Copies the skipSpecCount entries of skipSpecs that the parser stored.
std::vector<std::string> storedSkips() {
    std::vector<std::string> out;
    for (int i = 0; i < skipSpecCount; ++i) out.push_back(skipSpecs[i]);
    return out;
}

// This is the before date and time that resetSettings leaves, as DefaultsAndReset checks.
constexpr std::uint16_t NO_DATE = 0xFFFF;

// The defaults match the reset settings, so each case names only what its switches change.
struct ValidCase {
    std::vector<std::string> args;
    std::uint16_t flags = 0;
    char command = 'L';
    char switchChar = '-';
    int method = 4;
    std::uint16_t afterDate = 0, afterTime = 0;
    std::uint16_t beforeDate = NO_DATE, beforeTime = NO_DATE;
    std::string copyExtensions = DEFAULT_COPY_EXTENSIONS;
    std::string destDir = {};
    std::vector<std::string> skips = {};
    std::vector<std::string> rest = {};  // empty: every argument blanked
};

TEST(Switches, ValidSwitches) {
    const std::string ext64 = std::string(16, '.') + std::string(48, 'e');
    // Dates pack as (year - 1980) << 9 | month << 5 | day, with a missing month or day taken as 1:
    // 92 gives 12, 05 gives 25, 80 gives 0 and 79 gives 99. Times pack as hour << 11 | minute << 5
    // | second / 2, so 23:59:59 puts 29 in the low bits.
    const ValidCase cases[] = {
        {.args = {"-s"}, .flags = FLAG_SUBDIRS},
        {.args = {"-sp1o2"}, .flags = FLAG_SUBDIRS | PATH_SKIP_FIRST | OVERWRITE_ASK},
        {.args = {"-S", "-P2"}, .flags = FLAG_SUBDIRS | PATH_FULL},
        {.args = {"-o1", "-o0"}, .flags = OVERWRITE_ALWAYS},
        {.args = {"-o1o2"}, .flags = OVERWRITE_ALWAYS | OVERWRITE_ASK},
        {.args = {"-p1", "-p2"}, .flags = PATH_NAME_ONLY},
        {.args = {"-p0"}},
        {.args = {"-a?="}},
        {.args = {"-A10"}, .flags = FLAG_ONLY_ARCH_SET | FLAG_RESET_ARCH_AFTER},
        {.args = {"-a01"}, .flags = FLAG_ONLY_ARCH_CLEAR | FLAG_SET_ARCH_AFTER},
        {.args = {"-da9201"}, .flags = FLAG_AFTER, .afterDate = 12 << 9 | 1 << 5 | 1},
        {.args = {"-da05"}, .flags = FLAG_AFTER, .afterDate = 25 << 9 | 1 << 5 | 1},
        {.args = {"-dA80"}, .flags = FLAG_AFTER, .afterDate = 0 << 9 | 1 << 5 | 1},
        {.args = {"-da79"}, .flags = FLAG_AFTER, .afterDate = 99 << 9 | 1 << 5 | 1},
        {.args = {"-da9213"}, .flags = FLAG_AFTER, .afterDate = 12 << 9 | 13 << 5 | 1},
        {.args = {"-DB921231235959"},
         .flags = FLAG_BEFORE,
         .beforeDate = 12 << 9 | 12 << 5 | 31,
         .beforeTime = 23 << 11 | 59 << 5 | 29},
        {.args = {"-da9207011230", "-db93"},
         .flags = FLAG_AFTER | FLAG_BEFORE,
         .afterDate = 12 << 9 | 7 << 5 | 1,
         .afterTime = 12 << 11 | 30 << 5,
         .beforeDate = 13 << 9 | 1 << 5 | 1,
         .beforeTime = 0},
        {.args = {"-c"}, .copyExtensions = ""},
        {.args = {"-c.zip"}, .copyExtensions = ".ZIP"},
        {.args = {"-sc.zip.\x84rj"}, .flags = FLAG_SUBDIRS, .copyExtensions = ".ZIP.\x8ERJ"},
        {.args = {"-c" + ext64}, .copyExtensions = std::string(16, '.') + std::string(48, 'E')},
        {.args = {"-xfoo.bak"}, .flags = FLAG_HAVE_SKIPS, .skips = {"foo.bak"}},
        {.args = {"-sxfoo", "-x@list"}, .flags = FLAG_SUBDIRS | FLAG_HAVE_SKIPS, .skips = {"foo"}},
        {.args = {"-z"}},
        {.args = {"-z02"}, .flags = FLAG_TIMING | FLAG_XPAND},
        {.args = {"-z1s", "-z3"}, .flags = FLAG_TERSE | FLAG_SUBDIRS | FLAG_XPAND},
        {.args = {"-m0"}, .method = 0},
        {.args = {"-m2s"}, .flags = FLAG_SUBDIRS, .method = 2},
        {.args = {"-q9"}},
        {.args = {"-q\xEC"
                  "s"},
         .flags = FLAG_SUBDIRS},
        {.args = {"-"}},
        {.args = {"arc", "-s", "*.c", ""}, .flags = FLAG_SUBDIRS, .rest = {"arc", "", "*.c", ""}},
        // The destination directory of x and e: the first argument ending in the separator.
        {.args = {"out/", "more/", "a.c"},
         .command = 'X',
         .destDir = "out/",
         .rest = {"", "more/", "a.c"}},
        {.args = {"-s", "a.c", "/abs/out/"},
         .flags = FLAG_SUBDIRS,
         .command = 'E',
         .destDir = "/abs/out/",
         .rest = {"", "a.c", ""}},
        {.args = {"out/"}, .command = 'L', .rest = {"out/"}},
        {.args = {"out\\"}, .command = 'X', .rest = {"out\\"}},
        // With '/' as the switch character, '\' separates and "-s" is a file spec.
        {.args = {"/s", "-s", "C:\\OUT\\"},
         .flags = FLAG_SUBDIRS,
         .command = 'X',
         .switchChar = '/',
         .destDir = "C:\\OUT\\",
         .rest = {"", "-s", ""}},
    };
    // Every field is compared, not only flags, so a switch that sets something extra fails its
    // case. Flags combine within one argument and across arguments, as -o1o2 and -p1 -p2 show.
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        startFresh(c.command, c.switchChar);
        Argv a(c.command, c.args);
        parseSwitches(a.argc(), a.argv());
        EXPECT_EQ(settings.flags, c.flags);
        EXPECT_EQ(settings.method, c.method);
        EXPECT_EQ(settings.afterDate, c.afterDate);
        EXPECT_EQ(settings.afterTime, c.afterTime);
        EXPECT_EQ(settings.beforeDate, c.beforeDate);
        EXPECT_EQ(settings.beforeTime, c.beforeTime);
        EXPECT_EQ(settings.copyExtensions, c.copyExtensions);
        EXPECT_EQ(settings.destDir, c.destDir);
        EXPECT_EQ(storedSkips(), c.skips);
        std::vector<std::string> rest = c.rest;
        // An empty expected rest means every argument was blanked, that is, as many "" as there
        // are arguments.
        if (rest.empty()) rest.assign(c.args.size(), "");
        EXPECT_EQ(a.rest(), rest);
    }
    // Drops the skip specs of the last case so later tests start without them.
    freeSpecTables();
}

// parseSwitches exits the process on these, so each case runs in a child. Its exit code and stderr
// are compared exactly, and stdout must be empty.
TEST(Switches, FatalSwitches) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const std::string illegal = "\nUnknown/illegal switch (";
    const std::string strip =
        "\nYou're combining search in subdirectories and striping of path.\n"
        "That's not recommendable, so I'm terminating!\n";
    // The message quotes the whole argument after the switch character, so -sk reports "sk" and -s
    // -ok reports "ok". -p1 then -p2 leaves PATH_NAME_ONLY (see ValidSwitches), which -s rejects
    // just as it rejects -p3. -k before -p3 -s exits with 22, so the bad switch is reported first.
    // 65 bytes of extension text exit with 21, while 64 pass in ValidSwitches.
    const Case cases[] = {
        {{"-p3", "-s"}, 23, strip},
        {{"-sp3"}, 23, strip},
        {{"-p1", "-p2", "-s"}, 23, strip},
        {{"-a1"}, 22, illegal + "a1)!\n"},
        {{"-a"}, 22, illegal + "a)!\n"},
        {{"-a2="}, 22, illegal + "a2=)!\n"},
        {{"-a1x"}, 22, illegal + "a1x)!\n"},
        {{"-d"}, 22, illegal + "d)!\n"},
        {{"-dc92"}, 22, illegal + "dc92)!\n"},
        {{"-da920"}, 22, illegal + "da920)!\n"},
        {{"-da92x"}, 22, illegal + "da92x)!\n"},
        {{"-da9201s"}, 22, illegal + "da9201s)!\n"},
        {{"-da92010203040506"}, 22, illegal + "da92010203040506)!\n"},
        {{"-m"}, 22, illegal + "m)!\n"},
        {{"-m5"}, 22, illegal + "m5)!\n"},
        {{"-o3"}, 22, illegal + "o3)!\n"},
        {{"-p4"}, 22, illegal + "p4)!\n"},
        {{"-q"}, 22, illegal + "q)!\n"},
        {{"-qx"}, 22, illegal + "qx)!\n"},
        {{"-z4"}, 22, illegal + "z4)!\n"},
        {{"-sk"}, 22, illegal + "sk)!\n"},
        {{"-s", "-ok"}, 22, illegal + "ok)!\n"},
        {{"-k", "-p3", "-s"}, 22, illegal + "k)!\n"},
        {{"-c" + std::string(65, 'e')}, 21, "\nTo many extensions! A maximum of 16 are allowed!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // c is captured by reference, and the child sets up its own fresh settings.
        RunResult r = runInChild([&] {
            startFresh('A');
            Argv a('A', c.args);
            parseSwitches(a.argc(), a.argv());
        });
        EXPECT_EQ(r.exitCode, c.code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Switches, QuestionMarkShowsUsage) {
    // '?' prints the usage on stdout and exits with 1 at once, so the later -k, which would
    // otherwise exit with 22, is never judged.
    RunResult r = runInChild([] {
        startFresh('L');
        Argv a('L', {"-s?", "-k"});
        parseSwitches(a.argc(), a.argv());
    });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "");
    // rfind at position 0 checks that the output starts with the syntax line.
    EXPECT_EQ(r.out.rfind("Syntax: tuk command /|-[options] arcspec", 0), 0u);
    EXPECT_NE(r.out.find(" m[0..4]\t\tMethod 0=copy, 1..4 squeeze, 4 are default.\n"),
              std::string::npos);
}

// The later archives of a wildcard list parse the same, now blanked, arguments again: the skip
// specs and the settings of the first pass still apply; a new command line starts afresh.
TEST(Switches, LaterPassesOfTheSameCommandLine) {
    // The first pass blanks the switches and the destination, and clearing the spec tables does
    // not lose them. The second pass over the same argv still yields foo.bak with the same flags
    // and destDir, and only "*.c" is left unblanked.
    startFresh('X');
    Argv a('X', {"-xfoo.bak", "-o1", "out/", "*.c"});
    parseSwitches(a.argc(), a.argv());
    EXPECT_EQ(storedSkips(), std::vector<std::string>{"foo.bak"});
    freeSpecTables();
    parseSwitches(a.argc(), a.argv());
    EXPECT_EQ(storedSkips(), std::vector<std::string>{"foo.bak"});
    EXPECT_EQ(settings.flags, OVERWRITE_ALWAYS | FLAG_HAVE_SKIPS);
    EXPECT_STREQ(settings.destDir, "out/");
    EXPECT_EQ(a.rest(), (std::vector<std::string>{"", "", "", "*.c"}));
    freeSpecTables();

    // A new command line after startFresh carries nothing over, so no skip spec is stored.
    startFresh('X');
    Argv b('X', {"*.c"});
    parseSwitches(b.argc(), b.argv());
    EXPECT_EQ(skipSpecCount, 0);
    freeSpecTables();
}

// Switch o as extraction sees it, and the answer "all" kept in the flags for the rest of the run
// (the other bits stay).
TEST(Switches, OverwriteModeAndTheAllAnswer) {
    // extractOptions points options.overwrite at the caller's mode and sets it from the o bits.
    // With both bits set, as after -o1o2, the mode is ALWAYS. Afterwards the flags hold
    // OVERWRITE_ALWAYS with the other bits kept: the ASK of -so2 is replaced, while -o1o2, already
    // ALWAYS, keeps both bits.
    struct Case {
        std::vector<std::string> args;
        Overwrite mode;
        std::uint16_t flagsAfterAll;  // after the question turned the mode to always
    };
    const Case cases[] = {
        {{}, Overwrite::NEWER, OVERWRITE_ALWAYS},
        {{"-o0"}, Overwrite::NEWER, OVERWRITE_ALWAYS},
        {{"-o1"}, Overwrite::ALWAYS, OVERWRITE_ALWAYS},
        {{"-so2"}, Overwrite::ASK, OVERWRITE_ALWAYS | FLAG_SUBDIRS},
        {{"-o1o2"}, Overwrite::ALWAYS, OVERWRITE_ALWAYS | OVERWRITE_ASK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
        startFresh('X');
        Argv a('X', c.args);
        parseSwitches(a.argc(), a.argv());
        Overwrite mode;
        const ExtractOptions options = extractOptions(&mode);
        EXPECT_EQ(options.overwrite, &mode);
        EXPECT_EQ(mode, c.mode);
        keepOverwriteMode(Overwrite::ALWAYS);
        EXPECT_EQ(settings.flags, c.flagsAfterAll);
        freeSpecTables();
    }
    // Leaves default settings for the tests that follow.
    resetSettings();
}

// memcmp compares the whole record byte for byte with the copy taken at start-up. So every field,
// not only the ones checked next, must return to its constant-initialised value.
TEST(Settings, DefaultsAndReset) {
    settings.flags = 0xFFFF;
    settings.method = 0;
    std::strcpy(settings.copyExtensions, ".ZIP");
    resetSettings();
    EXPECT_EQ(std::memcmp(&settings, &initialSettings, sizeof settings), 0);
    EXPECT_EQ(settings.method, 4);
    EXPECT_EQ(settings.beforeDate, 0xFFFF);
    EXPECT_EQ(settings.beforeTime, 0xFFFF);
    EXPECT_STREQ(settings.copyExtensions, DEFAULT_COPY_EXTENSIONS);
    EXPECT_EQ(settings.switchChar, '-');
}

}  // namespace
