// The tuk command line end to end: the usage exits, the archive name with its default
// extension, wildcard archive specs, the elapsed-time report and the start-up self-check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "console/dos_settings.h"
#include "dos/console_io.h"
#include "frontend/entry.h"
#include "harness.h"

namespace {

// An archive with the one stored entry A.TXT ("abc").
const std::string ARCHIVE = std::string("RWTUK1\0\3", 8) +
                            std::string(
                                "\x17\x41\x00\x03\x00\x00\x00\x03\x00\x00\x00\xA4\x70\x22"
                                "\x1A\x20\xC2\x41\x24\x35\x41\x2E\x54\x58\x54\x61\x62\x63",
                                28) +
                            std::string(1, '\0');

const std::string USAGE =
    "Syntax: tuk command /|-[options] arcspec [destination directory\\|/] [file ...]\n"
    "Commands:\n"
    " u: Update archive.\t\t\ta: Add files to archive.\n"
    " x: eXtract files from archive.\t\te: Extract files w/o path.\n"
    " t: Test files in archive.\t\tp: Display files on standard output.\n"
    " v: Verbose listing of contents.\tl: List contents of archive.\n"
    " d: Delete files from archive.\t\ts: Create SFX.\n"
    " c: Set comment.\n"
    "Options:\t\tMPASHR: Method/Path/Archive/System/Hidden/Readonly\n"
    " s:\t\t\tInclude subdirectories in search.\n"
    " p[0|1|2|3]\t\tAs given|Skip first directory|Full|Only name.\n"
    " d[a|b]yymmddhhmmss\tDate after|before.\n"
    " a[1|?|0][1|=|0]\tOnly those w/ archive high|don't care|low.\n"
    "\t\t\tSet afterwards|Let it be|Reset.\n"
    " o[0|1|2]\t\tOverwrite if newer|always overwrite|ask first.\n"
    " xfilename.ext\t\tSkip filename.ext, wildcards allowed.\n"
    " c.ext.ext\t\tCopy file w/ .ext. Def.; .ARC.ARJ.LZH.PAK.TUK.ZIP.ZOO.\n"
    " q[0..9]\t\tSize contra Speed. Speed increase.\n"
    " m[0..4]\t\tMethod 0=copy, 1..4 squeeze, 4 are default.\n";

RunOptions in(const std::string& cwd) {
    RunOptions options;
    options.cwd = cwd;
    return options;
}

// The last n bytes of standard error: the error message, after what the console showed.
std::string tail(const std::string& err, size_t n) {
    return err.size() > n ? err.substr(err.size() - n) : err;
}

// The banner line, checked for its shape; the rest of standard output follows it.
std::string afterBanner(const std::string& out) {
    const size_t end = out.find('\n');
    if (end == std::string::npos) return "<no banner>";
    const std::string banner = out.substr(0, end);
    EXPECT_EQ(banner.rfind("tuk ", 0), 0u) << banner;
    EXPECT_NE(banner.find("(/? for help)"), std::string::npos) << banner;
    return out.substr(end + 1);
}

// Title lines of standard output ("Listing X.TUK." and the like), in order.
std::vector<std::string> titles(const std::string& out, const std::string& kind = "Listing") {
    std::vector<std::string> found;
    std::regex title("^" + kind + " [^\n]*\\.$");
    for (size_t pos = 0; pos < out.size();) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        if (std::regex_match(line, title)) found.push_back(line);
        pos = end + 1;
    }
    return found;
}

TEST(Entry, UsageText) {
    TempDir dir;
    writeFile(dir / "arc.tuk", ARCHIVE);
    const std::vector<std::vector<std::string>> cases = {
        {},          {"l"},        {"-?"},       {"/?"},       {"xy", "arc"}, {"q", "arc"},
        {"", "arc"}, {"a", "arc"}, {"U", "arc"}, {"d", "arc"}, {"l", "-s"},  // every argument a
                                                                             // switch: no archive
                                                                             // spec remains
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunResult r = runTuk(args, in(dir.path));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(afterBanner(r.out), USAGE);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Entry, ArchiveNameCompletion) {
    TempDir dir;
    writeFile(dir / "arc.tuk", ARCHIVE);
    writeFile(dir / "sub/arc.tuk", ARCHIVE);
    struct Case {
        std::vector<std::string> args;
        std::string title;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"l", "arc"}, "Listing ARC.TUK.", 0, ""},
        {{"L", "Arc"}, "Listing ARC.TUK.", 0, ""},
        {{"l", "-s", "arc"}, "Listing ARC.TUK.", 0, ""},
        {{"l", "sub/arc"}, "Listing SUB/ARC.TUK.", 0, ""},
        {{"l", "arc.x"}, "Listing ARC.X.", 7, "\nCan't open (ARC.X)!\n"},
        {{"l", "arc."}, "Listing ARC..", 7, "\nCan't open (ARC.)!\n"},
        {{"t", "missing"}, "Testing files in MISSING.TUK.", 7, "\nCan't open (MISSING.TUK)!\n"},
        {{"l", dir.path + "/arc"}, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RunResult r = runTuk(c.args, in(dir.path));
        EXPECT_EQ(r.exitCode, c.code);
        const std::string out = afterBanner(r.out);
        if (!c.title.empty()) {
            EXPECT_EQ(out.substr(0, c.title.size() + 1), c.title + "\n");
        }
        if (c.code != 0) {
            EXPECT_EQ(tail(r.err, c.err.size()), c.err);
        }
    }
}

// Arguments come in UTF-8 and are names in code page 437 inside; text goes out in UTF-8 again
// when the locale is UTF-8, and as code page 437 bytes otherwise.
TEST(Entry, NonAsciiArguments) {
    TempDir dir;
    writeFile(dir / "\xC3\xA4.txt", "abc");  // a-umlaut
    struct Case {
        std::string locale;
        std::string title;
    };
    const Case cases[] = {
        {"C.UTF-8", "Listing \xC3\x84RC.TUK."},
        {"C", "Listing \x8ERC.TUK."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        RunOptions options = in(dir.path);
        options.locale = c.locale;
        RunResult r = runTuk({"a", "\xC3\xA4rc", "\xC3\xA4.txt"}, options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(fileExists(dir / "\xC3\xA4rc.tuk"));
        r = runTuk({"l", "\xC3\xA4rc"}, options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(titles(r.out), std::vector<std::string>{c.title});
        removeTree(dir / "\xC3\xA4rc.tuk");
    }
}

// The names in dir that start like the list of a wildcard archive spec on disk.
std::vector<std::string> archiveListsIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("$tk$$tk$.ls2", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Entry, WildcardArchiveSpecs) {
    TempDir dir;
    writeFile(dir / "b1.tuk", ARCHIVE);
    writeFile(dir / "b2.tuk", ARCHIVE);
    mkdir((dir / "b3.tuk").c_str(), 0755);  // a directory is no archive
    writeFile(dir / "sub/b1.tuk", ARCHIVE);

    RunResult r = runTuk({"l", "b?"}, in(dir.path));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto listed = titles(r.out);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Listing B1.TUK.", "Listing B2.TUK."}));
    EXPECT_FALSE(fileExists(dir / "$TK$$TK$.LS2"));
    EXPECT_TRUE(archiveListsIn(dir.path).empty());

    r = runTuk({"l", "sub/b?"}, in(dir.path));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(titles(r.out), std::vector<std::string>{"Listing SUB/B1.TUK."});

    // Lists of other runs, under the plain name or with a run's tail, are no archives, and are
    // neither taken over nor removed: each run writes a new list of its own.
    writeFile(dir / "$tk$$tk$.ls2", "B9.TUK\n");
    writeFile(dir / "$tk$$tk$.ls2.k3v9q2", "B9.TUK\n");
    r = runTuk({"l", "*.*"}, in(dir.path));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(titles(r.out).size(), 2u);
    EXPECT_EQ(archiveListsIn(dir.path),
              (std::vector<std::string>{"$tk$$tk$.ls2", "$tk$$tk$.ls2.k3v9q2"}));
    EXPECT_EQ(readFile(dir / "$tk$$tk$.ls2"), "B9.TUK\n");
    unlink((dir / "$tk$$tk$.ls2").c_str());
    unlink((dir / "$tk$$tk$.ls2.k3v9q2").c_str());

    // Nothing matches: the name is worked on as it is.
    r = runTuk({"l", "z?"}, in(dir.path));
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(titles(r.out), std::vector<std::string>{"Listing Z?.TUK."});
    const std::string cantOpen = "\nCan't open (Z?.TUK)!\n";
    EXPECT_EQ(tail(r.err, cantOpen.size()), cantOpen);

    // A link under the list's plain name leads nowhere: the list is a new file of its own.
    writeFile(dir / "victim", "keep");
    symlink("victim", (dir / "$tk$$tk$.ls2").c_str());
    r = runTuk({"l", "b?"}, in(dir.path));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(titles(r.out).size(), 2u);
    EXPECT_EQ(readFile(dir / "victim"), "keep");
    unlink((dir / "$tk$$tk$.ls2").c_str());

    // An error ends the whole run; the archives after it are not worked on.
    writeFile(dir / "b2.tuk", "not an archive");
    writeFile(dir / "b1.tuk", "not an archive");
    r = runTuk({"l", "b?"}, in(dir.path));
    EXPECT_EQ(r.exitCode, 25);
    EXPECT_EQ(titles(r.out).size(), 1u);
    EXPECT_TRUE(archiveListsIn(dir.path).empty());  // removed at the early end too
}

// Text with many repeated words, where the speed level changes what the encoder finds.
std::string wordyText(size_t words) {
    static const char* const WORDS[] = {"alpha", "beta", "gamma", "delta", "archive", "the",
                                        "of",    "and",  "zeta",  "eta",   "theta",   "tuk"};
    std::string text;
    std::uint32_t state = 7;
    for (size_t i = 0; i < words; ++i) {
        state = state * 1103515245u + 12345u;
        text += WORDS[(state >> 16) % 12];
        text += std::to_string((state >> 8) % 31);
        text += ' ';
    }
    return text;
}

// The switches are read once, but they hold for every archive of a wildcard list.
// A list that could not be written completely would leave archives out without a word.
TEST(Entry, ArchiveListThatCannotBeWrittenEndsTheRun) {
    TempDir dir;
    writeFile(dir / "b1.tuk", ARCHIVE);
    RunResult r =
        runProgram("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" l 'b?'", tukPath()},
                   in(dir.path));
    EXPECT_EQ(r.exitCode, 12);
    const std::string cantCreate = "\nCan't create ($TK$$TK$.LS2)!\n";
    EXPECT_EQ(tail(r.err, cantCreate.size()), cantCreate);
    EXPECT_TRUE(titles(r.out).empty());
}

TEST(Entry, SwitchesHoldForEveryArchiveOfAList) {
    TempDir dir;
    const std::string empty("RWTUK1\0\3\0", 9);
    writeFile(dir / "b1.tuk", empty);
    writeFile(dir / "b2.tuk", empty);
    writeFile(dir / "sub/data.txt", wordyText(20000));
    writeFile(dir / "sub/old.bak", "skipped");
    RunResult r = runTuk({"a", "-q9", "-x*.bak", "b?", "sub/*.*"}, in(dir.path));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(titles(r.out, "Adding files to").size(), 2u);
    r = runTuk({"a", "-q9", "single", "sub/data.txt"}, in(dir.path));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = runTuk({"a", "default", "sub/data.txt"}, in(dir.path));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string single = readFile(dir / "single.tuk");
    ASSERT_TRUE(single != readFile(dir / "default.tuk"));  // the level shows in the bytes
    EXPECT_TRUE(readFile(dir / "b1.tuk") == single) << "B1.TUK differs";
    EXPECT_TRUE(readFile(dir / "b2.tuk") == single) << "B2.TUK differs";
}

TEST(Entry, ElapsedTimeFormat) {
    struct Case {
        std::uint32_t start, now;
        const char* line;
    };
    const Case cases[] = {
        {0, 0, "Time: 0:00:00,00\n"},
        {5, 23, "Time: 0:00:00,98\n"},
        {0, 182, "Time: 0:00:10,00\n"},
        {0, 1519, "Time: 0:01:23,46\n"},
        {1000, 1000 + 134390, "Time: 2:03:04,06\n"},
        {DOS_TICKS_PER_DAY - 100, 50, "Time: 0:00:08,24\n"},  // past midnight
    };
    for (const Case& c : cases) {
        char line[ELAPSED_TIME_ROOM];
        formatElapsedTime(c.start, c.now, line);
        EXPECT_STREQ(line, c.line);
    }
    timeSep = '.';
    char line[ELAPSED_TIME_ROOM];
    formatElapsedTime(0, 1519, line);
    EXPECT_STREQ(line, "Time: 0.01.23,46\n");
    timeSep = ':';
}

TEST(Entry, TimingReport) {
    TempDir dir;
    writeFile(dir / "arc.tuk", ARCHIVE);
    RunResult r = runTuk({"l", "-z0", "arc"}, in(dir.path));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(
        std::regex_search(r.err, std::regex("(^|[\r\n])Time: 0:00:[0-5][0-9],[0-9][0-9]\r\n$")))
        << r.err;
    r = runTuk({"l", "arc"}, in(dir.path));
    EXPECT_EQ(r.err.find("Time:"), std::string::npos);
}

TEST(Entry, StandardOutputWriteFailure) {
    if (!fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    writeFile(dir / "arc.tuk", ARCHIVE);
    RunResult r =
        runProgram("/bin/sh", {"-c", "exec \"$0\" l arc >/dev/full", tukPath()}, in(dir.path));
    EXPECT_EQ(r.exitCode, 4);
    const std::string cantWrite = "\nCan't write (standard output)!\n";
    EXPECT_EQ(tail(r.err, cantWrite.size()), cantWrite);
}

TEST(Entry, DamagedProgramFileIsRefused) {
    TempDir dir;
    std::string program = readFile(tukPath());
    const size_t at = program.find("Syntax: tuk command");
    ASSERT_NE(at, std::string::npos);
    program[at] = 's';
    writeFile(dir / "tukcopy", program);
    chmod((dir / "tukcopy").c_str(), 0755);
    writeFile(dir / "arc.tuk", ARCHIVE);
    RunResult r = runProgram(dir / "tukcopy", {"l", "arc"}, in(dir.path));
    EXPECT_EQ(r.exitCode, 29);
    EXPECT_EQ(r.err.rfind("\nCorrupted file (", 0), 0u) << r.err;
    std::string lower = r.err;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find("/tukcopy)!\n"), std::string::npos) << r.err;
}

}  // namespace
