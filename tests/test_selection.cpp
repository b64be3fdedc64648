// File selection: the wildcard matcher, the file-spec and skip-spec tables with their limits,
// list files, the date limits of entries, and the directory search of a and u with its filters
// (run through the real program).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/format.h"
#include "archive/streams.h"
#include "dos/console_io.h"
#include "frontend/selection.h"
#include "frontend/settings.h"
#include "harness.h"
#include "support_capture.h"
#include "support_entryops.h"
#include "support_fault.h"

namespace {

// A letter followed by a number, as the table-filling tests name their specs. Built in a char
// buffer: GCC 12 warns falsely (-Wrestrict) about "literal" + std::string at -O2.
std::string numberedName(char letter, int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%d", letter, n);
    return buf;
}

struct MatchCase {
    const char* pattern;
    const char* name;
    std::uint16_t pathMode;
    bool matches;
};

const MatchCase MATCH_CASES[] = {
    {"*.*", "FOO", PATH_AS_GIVEN, true},
    {"*.*", "FOO.TXT", PATH_AS_GIVEN, true},
    {"*.*", "SUB/DEEP/FOO.TXT", PATH_AS_GIVEN, true},
    // Host names may hold several dots: the text after the last one is the extension.
    {"*.*", "X.TAR.GZ", PATH_AS_GIVEN, true},
    {"*.GZ", "SUB/X.TAR.GZ", PATH_AS_GIVEN, true},
    {"*", "X.TAR.GZ", PATH_AS_GIVEN, false},
    {"X.*", "X.TAR.GZ", PATH_AS_GIVEN, false},
    {"*", "FOO", PATH_AS_GIVEN, true},
    {"*", "FOO.TXT", PATH_AS_GIVEN, false},
    {"A*B.C", "AXB.C", PATH_AS_GIVEN, true},
    {"A*B.C", "AXYZ.C", PATH_AS_GIVEN, true},  // like A*.C: nothing after '*' is compared
    {"A*B.C", "AXB.D", PATH_AS_GIVEN, false},
    {"A*B.C", "B.C", PATH_AS_GIVEN, false},
    {"FO?.C", "FO.C", PATH_AS_GIVEN, true},
    {"FO?.C", "FOO.C", PATH_AS_GIVEN, true},
    {"FO?.C", "FOOO.C", PATH_AS_GIVEN, false},
    {"FOO.*", "FOO", PATH_AS_GIVEN, true},
    {"FOO.*", "FOO.TXT", PATH_AS_GIVEN, true},
    {"FOO.*", "FOOD.TXT", PATH_AS_GIVEN, false},
    {"A.B", "AB", PATH_AS_GIVEN, true},
    {"A.B", "A.B", PATH_AS_GIVEN, true},
    {"A.B", "AC", PATH_AS_GIVEN, false},
    {"FOO.C", "foo.c", PATH_AS_GIVEN, false},  // exact: specs are upper case by then
    {"FOO.C", "FOO.CC", PATH_AS_GIVEN, false},
    {"FOO.CC", "FOO.C", PATH_AS_GIVEN, false},
    {"SUB/*.C", "SUB/A.C", PATH_AS_GIVEN, true},
    {"SUB/*.C", "SUB/DEEP/B.C", PATH_AS_GIVEN, true},
    {"SUB/*.C", "A.C", PATH_AS_GIVEN, false},
    {"SUB/*.C", "XSUB/A.C", PATH_AS_GIVEN, false},
    {"SUB/*.C", "SUBX/A.C", PATH_AS_GIVEN, false},
    {"S?B/*.C", "SUB/A.C", PATH_AS_GIVEN, false},  // no wildcards in the directory part
    {"*.C", "SUB/DEEP/B.C", PATH_AS_GIVEN, true},
    {"*.C", "XSUB/A.C", PATH_AS_GIVEN, true},
    {"A.C", "SUB/A.C", PATH_AS_GIVEN, true},
    {"DIR/SUB/*.C", "SUB/A.C", PATH_SKIP_FIRST, true},
    {"DIR/SUB/*.C", "SUB/A.C", PATH_AS_GIVEN, false},
    {"DIR/SUB/*.C", "SUB/A.C", PATH_FULL, false},
    {"DIR/*.C", "A.C", PATH_NAME_ONLY, true},
    {"*.C", "A.C", PATH_SKIP_FIRST, true},
};

TEST(MatchSpec, Table) {
    for (const MatchCase& c : MATCH_CASES) {
        resetSettings();
        pathSep = '/';
        settings.flags = c.pathMode;
        std::strcpy(currentEntry.name, c.name);
        EXPECT_EQ(matchSpec(c.pattern), c.matches)
            << c.pattern << " vs " << c.name << " in path mode " << c.pathMode;
    }
    resetSettings();
}

TEST(MatchSpec, BackslashAsSeparator) {
    resetSettings();
    pathSep = '\\';
    std::strcpy(currentEntry.name, "SUB\\DEEP\\B.C");
    EXPECT_TRUE(matchSpec("SUB\\*.C"));
    EXPECT_FALSE(matchSpec("SUB/*.C"));
    resetSettings();
    pathSep = '/';
}

// Runs collectFileSpecs over the arguments (after "tuk" and the command letter) and returns
// the stored specs.
std::vector<std::string> collect(std::vector<std::string> args, bool expand = false) {
    std::vector<std::string> storage = {"tuk", "l"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    collectFileSpecs(expand, static_cast<int>(argv.size()), argv.data());
    std::vector<std::string> specs(fileSpecs, fileSpecs + fileSpecCount);
    freeSpecTables();
    return specs;
}

TEST(FileSpecs, DuplicatesAreComparedAsTyped) {
    resetSettings();
    EXPECT_EQ(collect({"a.c", "a.c"}), (std::vector<std::string>{"a.c"}));
    EXPECT_EQ(collect({"a.c", "A.C"}), (std::vector<std::string>{"a.c", "A.C"}));
    EXPECT_EQ(collect({"", "b.c", ""}), (std::vector<std::string>{"b.c"}));  // used-up arguments
    EXPECT_FALSE(settings.matchAll);
    collect({"b.c", "*.h"});
    EXPECT_TRUE(settings.matchAll);
    resetSettings();
}

TEST(FileSpecs, ListFiles) {
    TempDir dir;
    writeFile(dir / "plain.lst", "a.c\nb.c\n");
    writeFile(dir / "wild.lst", "a.c\r\nsub/*.h\r\n");
    writeFile(dir / "outer.lst", "x.c\n@" + dir.path + "/plain.lst\ny.c");
    writeFile(dir / "self.lst", "@" + dir.path + "/self.lst\n@" + dir.path + "/self.lst\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> specs;
        bool matchAll;
    } cases[] = {
        {{"@" + dir.path + "/plain.lst"}, {"a.c", "b.c"}, false},
        // A wildcard read from a list counts like one typed.
        {{"@" + dir.path + "/wild.lst"}, {"a.c", "sub/*.h"}, true},
        {{"@" + dir.path + "/outer.lst"}, {"x.c", "a.c", "b.c", "y.c"}, false},
        // A list that cannot be opened ends the reading of the arguments.
        {{"c.c", "@" + dir.path + "/missing.lst", "d.c"}, {"c.c"}, false},
    };
    for (const Case& c : cases) {
        resetSettings();
        EXPECT_EQ(collect(c.args), c.specs) << c.args[0];
        EXPECT_EQ(settings.matchAll, c.matchAll) << c.args[0];
    }
    // A list that names itself ends after a bounded nesting, with a warning.
    RunResult r = runInChild([&] {
        resetSettings();
        collect({"@" + dir.path + "/self.lst"});
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("List files nested too deep"), std::string::npos) << r.err;
    resetSettings();
}

// Both tables grow with the files of the run; duplicates are still found among thousands.
TEST(FileSpecs, TablesGrowWithTheFiles) {
    constexpr int MANY = 5000;
    RunResult r = runInChild([] {
        for (int i = 0; i < MANY; ++i)
            if (!addFileSpec(numberedName('F', i).c_str(), ".C")) dosExit(2);
        if (!addFileSpec("F17", ".C") || !addFileSpec("F4999.C", "")) dosExit(3);
        if (fileSpecCount != MANY) dosExit(4);
        if (std::strcmp(fileSpecs[MANY - 1], "F4999.C") != 0) dosExit(5);
        for (int i = 0; i < 100; ++i)
            if (!addSkipSpec(numberedName('S', i).c_str())) dosExit(6);
        if (skipSpecCount != 100 || !(settings.flags & FLAG_HAVE_SKIPS)) dosExit(7);
        freeSpecTables();
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
}

TEST(SelectEntry, DateLimitsApplyToReadingCommands) {
    resetSettings();
    pathSep = '/';
    const std::uint16_t day = packDate(1992, 7, 1), noon = packTime(12, 0, 0);
    settings.flags = FLAG_AFTER | FLAG_BEFORE;
    settings.afterDate = day;
    settings.afterTime = noon;
    settings.beforeDate = day;
    settings.beforeTime = packTime(13, 0, 0);
    addFileSpec("*.TXT", "");
    addFileSpec("A.*", "");
    struct Case {
        char command;
        const char* name;
        std::uint16_t time;
        int selected;
    } cases[] = {
        {'L', "A.TXT", noon, 1},  // both limits include their own time
        {'L', "A.TXT", packTime(13, 0, 0), 1},
        {'L', "A.TXT", packTime(11, 59, 58), 0},  // before the lower limit
        {'L', "A.TXT", packTime(13, 0, 2), 0},    // after the upper limit
        {'L', "A.C", noon, 2},
        {'L', "B.C", noon, 0},
    };
    for (const Case& c : cases) {
        settings.command = c.command;
        std::strcpy(currentEntry.name, c.name);
        currentEntry.date = day;
        currentEntry.time = c.time;
        EXPECT_EQ(selectEntry(), c.selected) << c.command << ' ' << c.name << ' ' << c.time;
    }
    fileSpecs[0][0] = '\0';  // a used-up spec selects nothing
    settings.command = 'L';
    std::strcpy(currentEntry.name, "A.TXT");
    currentEntry.time = noon;
    EXPECT_EQ(selectEntry(), 2);
    freeSpecTables();
    resetSettings();
}

// An entry of a and u is the file's when its name is the one adding the file would store, in
// every path mode; a and u do not date entries.
TEST(SelectEntry, FilesOfAddMatchTheirStoredName) {
    struct Case {
        const char* spec;
        std::uint16_t pathMode;
        const char* entry;
        bool selected;
    } cases[] = {
        {"dir/sub/f.txt", PATH_NAME_ONLY, "F.TXT", true},
        {"dir\\sub/f.txt", PATH_NAME_ONLY, "F.TXT", true},
        {"dir/sub/f.txt", PATH_SKIP_FIRST, "SUB/F.TXT", true},
        {"C:dir/g.txt", PATH_AS_GIVEN, "DIR/G.TXT", true},
        {"dir/g.txt", PATH_AS_GIVEN, "DIR/G.TXT", true},
        {"readme.", PATH_AS_GIVEN, "README", true},
        {"a.c", PATH_AS_GIVEN, "SUB/A.C", false},  // another directory's file of that name
        {"sub/a.c", PATH_AS_GIVEN, "A.C", false},
        {"dir/sub/f.txt", PATH_AS_GIVEN, "F.TXT", false},
    };
    for (const Case& c : cases) {
        resetSettings();
        pathSep = '/';
        foreignSep = '\\';
        settings.command = 'U';
        settings.flags = c.pathMode | FLAG_AFTER;
        settings.afterDate = packDate(2000, 1, 1);
        addFileSpec("other.c", "");
        addFileSpec(c.spec, "");
        std::strcpy(currentEntry.name, c.entry);
        currentEntry.date = packDate(1990, 1, 1);
        EXPECT_EQ(selectEntry(), c.selected ? 2 : 0) << c.spec << " vs " << c.entry;
        freeSpecTables();
    }
    resetSettings();
}

TEST(SelectEntry, SkipSpecs) {
    resetSettings();
    pathSep = '/';
    std::strcpy(currentEntry.name, "SUB/X.BAK");
    EXPECT_FALSE(isSkipped());
    addSkipSpec("*.BAK");
    EXPECT_TRUE(isSkipped());
    std::strcpy(currentEntry.name, "SUB/X.TXT");
    EXPECT_FALSE(isSkipped());
    freeSpecTables();
    resetSettings();
}

RunOptions inDir(const TempDir& dir) {
    RunOptions options;
    options.cwd = dir.path;
    return options;
}

// The stored names of an archive, in order.
std::vector<std::string> namesIn(const std::string& archive) {
    std::vector<std::string> names;
    for (const ParsedBlock& b : parseArchive(readFile(archive)))
        if (b.type != 1) names.push_back(b.name);
    return names;
}

// The directory part of each name, with repeats of one directory run folded.
std::vector<std::string> directoriesOf(const std::vector<std::string>& names) {
    std::vector<std::string> dirs;
    for (const std::string& n : names) {
        std::string d = n.substr(0, n.find_last_of('/') + 1);
        if (dirs.empty() || dirs.back() != d) dirs.push_back(d);
    }
    return dirs;
}

constexpr long long OLD_TIME = 694224000;   // 1992-01-01 (about; local time moves it by hours)
constexpr long long NEW_TIME = 1000000000;  // 2001-09-09

// The directory search of a and u: order, subdirectories, skip specs, attribute and date filters.
TEST(DirectorySearch, FindsAndFiltersFilesOnDisk) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::string> names;
    } cases[] = {
        {"one directory", {"*.c"}, {"A.C"}},
        {"subdirectories after the files", {"*.c", "-s"}, {"A.C", "SUB/B.C", "SUB/DEEP/D.C"}},
        {"pattern below a directory", {"sub/*.c", "-s"}, {"SUB/B.C", "SUB/DEEP/D.C"}},
        {"skip spec in every directory",
         {"*.*", "-s", "-x*.bak"},
         {"A.C", "OLD.TXT", "SUB/B.C", "SUB/DEEP/D.C"}},
        {"skip spec with a directory", {"*.c", "-s", "-xsub/deep/*.*"}, {"A.C", "SUB/B.C"}},
        {"skip spec against a directory typed in lower case",
         {"sub/*.c", "-s", "-xsub/b.c"},
         {"SUB/DEEP/D.C"}},
        {"date limit", {"*.*", "-da920701"}, {"A.C", "A.BAK"}},
        {"no wildcard: stored as typed", {"a.c", "-s"}, {"A.C"}},
        {"a wildcard that finds nothing", {"*.zzz"}, {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "a.c", "a");
        writeFile(dir / "a.bak", "b");
        writeFile(dir / "old.txt", "o");
        writeFile(dir / "sub/b.c", "b");
        writeFile(dir / "sub/deep/d.c", "d");
        writeFile(dir / "sub/deep/x.bak", "x");
        writeFile(dir / ".hid/h.c", "h");  // directories beginning with '.' are not searched
        for (const char* f : {"a.c", "a.bak", "sub/b.c", "sub/deep/d.c", "sub/deep/x.bak"})
            setMtime(dir / f, NEW_TIME);
        setMtime(dir / "old.txt", OLD_TIME);
        std::vector<std::string> args = {"a", "arc"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = runTuk(args, inDir(dir));
        EXPECT_EQ(r.exitCode, 0) << c.label << r.err;
        std::vector<std::string> names =
            fileExists(dir / "arc.tuk") ? namesIn(dir / "arc.tuk") : std::vector<std::string>{};
        // Within one directory the order is the host's: compare the order of the directories
        // and the set of names.
        EXPECT_EQ(directoriesOf(names), directoriesOf(c.names)) << c.label;
        std::sort(names.begin(), names.end());
        std::vector<std::string> want = c.names;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names, want) << c.label;
    }
}

TEST(DirectorySearch, ArchiveAttributeFilter) {
    TempDir dir;
    writeFile(dir / "a.c", "a");
    writeFile(dir / "b.c", "b");
    // Clearing the bit of a.c through the program's own attribute pass.
    ASSERT_EQ(runTuk({"a", "first", "a.c", "-a?0"}, inDir(dir)).exitCode, 0);
    ASSERT_EQ(runTuk({"a", "set", "*.c", "-a1="}, inDir(dir)).exitCode, 0);
    ASSERT_EQ(runTuk({"a", "clear", "*.c", "-a0="}, inDir(dir)).exitCode, 0);
    EXPECT_EQ(namesIn(dir / "set.tuk"), (std::vector<std::string>{"B.C"}));
    EXPECT_EQ(namesIn(dir / "clear.tuk"), (std::vector<std::string>{"A.C"}));
}

TEST(DirectorySearch, LinkLoopsAreNotFollowed) {
    TempDir dir;
    writeFile(dir / "sub/b.c", "b");
    ASSERT_EQ(symlink("..", (dir / "sub/up").c_str()), 0);
    RunOptions options;
    options.cwd = dir.path;
    RunResult r = runProgram(tukPath(), {"a", "arc", "*.c", "-s"}, options);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Directory loop. Skipped SUB/UP"), std::string::npos) << r.err;
    EXPECT_EQ(namesIn(dir / "arc.tuk"), (std::vector<std::string>{"SUB/B.C"}));
}

// More files than the first fixed tables held (2048) go into one archive in one run.
TEST(DirectorySearch, TreeOfThousandsOfFiles) {
    TempDir dir;
    constexpr int DIRS = 6, PER_DIR = 500;
    for (int d = 0; d < DIRS; ++d)
        for (int f = 0; f < PER_DIR; ++f)
            writeFile(dir.path + "/t/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt",
                      "x");
    RunResult r = runTuk({"a", "-s", "-m0", "arc", "t/*.*"}, inDir(dir));
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 400);
    EXPECT_EQ(r.err.find("Too many"), std::string::npos);
    std::vector<std::string> names = namesIn(dir / "arc.tuk");
    EXPECT_EQ(names.size(), static_cast<std::size_t>(DIRS * PER_DIR));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_EQ(names.front(), "T/D0/F0.TXT");
}

// A tree 900 directories deep is searched to its bottom; the loop test holds each level's
// identity, and no level keeps a directory open while the levels below it are searched.
TEST(DirectorySearch, VeryDeepTree) {
    TempDir dir;
    constexpr int DEPTH = 900;
    std::string path = dir / "t";
    std::vector<std::string> want;
    std::string stored = "T/";
    for (int level = 0; level < DEPTH; ++level) {
        if (level % 300 == 0 && stored.size() < 200) {
            writeFile(path + "/f" + std::to_string(level) + ".c", "x");
            want.push_back(stored + "F" + std::to_string(level) + ".C");
        }
        path += "/d";
        stored += "D/";
    }
    ASSERT_EQ(system(("mkdir -p '" + path + "'").c_str()), 0);
    ASSERT_EQ(symlink("../..", (path + "/up").c_str()), 0);  // a loop at the bottom
    RunResult r = runTuk({"a", "-s", "arc", "t/*.c"}, inDir(dir));
    EXPECT_NE(r.err.find("Directory loop. Skipped "), std::string::npos) << r.err.substr(0, 300);
    std::vector<std::string> names = namesIn(dir / "arc.tuk");
    EXPECT_EQ(names, want);
}

// Either separator divides a typed path: in the stored name by path mode, in list files and in
// the destination directory. Run again, u finds the entry under the name it would store.
TEST(TypedNames, StoredNamesWhateverTheSpelling) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::string> names;
    } cases[] = {
        {"backslashes only", {"-p3", "dir\\sub\\f.txt"}, {"F.TXT"}},
        {"both kinds", {"-p3", "dir/sub\\f.txt"}, {"F.TXT"}},
        {"list file line", {"-p3", "@list"}, {"F.TXT"}},
        {"skip first", {"-p1", "dir\\sub\\f.txt"}, {"SUB/F.TXT"}},
        {"as given", {"dir\\sub\\f.txt"}, {"DIR/SUB/F.TXT"}},
        {"name only", {"-p3", "-m0", "dir/sub/f.txt"}, {"F.TXT"}},
        {"drive prefix", {"-m0", "C:dir/sub/f.txt"}, {"DIR/SUB/F.TXT"}},
        {"wildcard below", {"dir\\sub\\*.txt"}, {"DIR/SUB/F.TXT"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "dir/sub/f.txt", "f");
        writeFile(dir / "list", "dir\\sub\\f.txt\n");
        std::vector<std::string> args = {"a", "arc"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = runTuk(args, inDir(dir));
        EXPECT_EQ(r.exitCode, 0) << c.label << r.err;
        EXPECT_EQ(namesIn(dir / "arc.tuk"), c.names) << c.label;
        // The same file again is the same entry.
        args[0] = "u";
        runTuk(args, inDir(dir));
        EXPECT_EQ(namesIn(dir / "arc.tuk"), c.names) << c.label << " (second run)";
    }
    TempDir dir;
    writeFile(dir / "f.txt", "f");
    ASSERT_EQ(runTuk({"a", "arc", "f.txt"}, inDir(dir)).exitCode, 0);
    RunResult r = runTuk({"x", "arc", "out\\deep/"}, inDir(dir));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(dir / "out/deep/f.txt"), "f");
}

// A name whose extension is its dot alone means the file without an extension.
TEST(TypedNames, LoneDotMeansNoExtension) {
    TempDir dir;
    writeFile(dir / "readme", "read me");
    writeFile(dir / "note", "a note");
    ASSERT_EQ(runTuk({"a", "new.", "readme."}, inDir(dir)).exitCode, 0);
    EXPECT_TRUE(fileExists(dir / "new"));
    EXPECT_FALSE(fileExists(dir / "new."));
    EXPECT_FALSE(fileExists(dir / "new.tuk"));
    EXPECT_EQ(namesIn(dir / "new"), (std::vector<std::string>{"README"}));
    RunResult r = runTuk({"l", "new."}, inDir(dir));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("README"), std::string::npos);
    r = runTuk({"c", "new.", "note."}, inDir(dir));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(readFile(dir / "new").find("a note"), std::string::npos);
    // The entry is the file's: a second add replaces it.
    ASSERT_EQ(runTuk({"a", "new.", "readme."}, inDir(dir)).exitCode, 0);
    EXPECT_EQ(namesIn(dir / "new"), (std::vector<std::string>{"README"}));
}

// What the user typed is tried with exactly that spelling first: of two sibling directories
// that differ only in case, the one typed is used.
TEST(TypedNames, TypedSpellingFirst) {
    TempDir dir;
    writeFile(dir / "w/Mixed/Hello.txt", "typed");
    writeFile(dir / "w/MIXED/HELLO.TXT", "upper");
    RunResult r = runTuk({"a", "arc", "w/Mixed/Hello.txt"}, inDir(dir));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(namesIn(dir / "arc.tuk"), (std::vector<std::string>{"W/MIXED/HELLO.TXT"}));
    r = runTuk({"x", "arc", "out/"}, inDir(dir));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(dir / "out/w/mixed/hello.txt"), "typed");
    // The archive's directory too, by a path from the root; its name is shown upper-cased.
    r = runTuk({"a", dir.path + "/w/Mixed/Backup", dir.path + "/w/Mixed/Hello.txt"}, inDir(dir));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fileExists(dir / "w/Mixed/backup.tuk"));
    EXPECT_FALSE(fileExists(dir / "w/MIXED/backup.tuk"));
    r = runTuk({"l", dir.path + "/w/Mixed/Backup"}, inDir(dir));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("W/MIXED/BACKUP.TUK."), std::string::npos) << r.out;
}

// Paths through a directory whose name code page 437 cannot spell reach the host as typed; only
// a stored name must be spelt in code page 437.
TEST(TypedNames, DirectoriesOutsideCodePage437) {
    TempDir dir;
    const std::string cyr = "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80";  // "Zagr" in Cyrillic
    const std::string base = dir.path + "/" + cyr;
    writeFile(base + "/f.txt", "hello");
    writeFile(base + "/list", base + "/f.txt\n");
    RunOptions options = inDir(dir);
    options.locale = "C.UTF-8";
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int code;
        std::vector<std::string> names;
    } cases[] = {
        {"name only", {"a", base + "/arc", "-p3", base + "/f.txt"}, 0, {"F.TXT"}},
        {"list file", {"a", base + "/arc", "-p3", "@" + base + "/list"}, 0, {"F.TXT"}},
        {"wildcard", {"a", base + "/arc", "-p3", base + "/*.txt"}, 0, {"F.TXT"}},
        {"as given: refused", {"a", dir.path + "/new", base + "/f.txt"}, 28, {}},
    };
    for (const Case& c : cases) {
        RunResult r = runTuk(c.args, options);
        EXPECT_EQ(r.exitCode, c.code) << c.label << r.err;
        const std::string archive = c.code == 0 ? base + "/arc.tuk" : dir.path + "/new.tuk";
        EXPECT_EQ(fileExists(archive) ? namesIn(archive) : std::vector<std::string>{}, c.names)
            << c.label;
        if (c.code != 0) {
            EXPECT_NE(r.err.find("Name outside code page 437 "), std::string::npos) << r.err;
        }
        removeTree(base + "/arc.tuk");
    }
    ASSERT_EQ(runTuk({"a", base + "/arc", "-p3", base + "/f.txt"}, options).exitCode, 0);
    RunResult r = runTuk({"l", base + "/arc"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(cyr + "/ARC.TUK."), std::string::npos) << r.out;  // shown as typed
    r = runTuk({"x", base + "/arc", base + "/out/"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(base + "/out/f.txt"), "hello");
    // A self-extracting program run from such a directory finds itself (where this build's
    // stub is small enough to carry an archive: not in sanitized builds).
    const std::size_t stubSize = readFile(xpandPath()).size();
    if (stubSize == 0 || stubSize > 32762) return;
    ASSERT_EQ(runTuk({"s", base + "/arc"}, options).exitCode, 0);
    RunOptions sub = options;
    sub.cwd = base + "/x";
    ASSERT_EQ(system(("mkdir -p '" + sub.cwd + "'").c_str()), 0);
    r = runProgram(base + "/arc.exe", {}, sub);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(sub.cwd + "/f.txt"), "hello");
}

// Names that differ only in case are one name to DOS: the one that opening it reaches (its
// exact spelling, else the first in directory order) is archived; each one left out is named on
// standard error and counted as an error. A file that a switch leaves out says nothing.
TEST(DirectorySearch, CaseTwinsAreNamedAndCounted) {
    struct Case {
        const char* label;
        std::vector<std::string> files;  // name=content, written in this order
        std::vector<std::string> args;
        int code;
        std::vector<std::string> warnings;
        std::vector<std::string> names;
    } cases[] = {
        {"three spellings",
         {"Foo.txt=mixed", "foo.txt=lower", "FOO.TXT=upper"},
         {"*.txt"},
         28,
         {"Skipped Foo.txt: differs only in case from FOO.TXT\n",
          "Skipped foo.txt: differs only in case from FOO.TXT\n", "Errors found (2)!"},
         {"FOO.TXT"}},
        {"a directory and a file",
         {"sub/a.c=a", "SUB=file"},
         {"*.*", "-s"},
         28,
         {"Skipped sub: differs only in case from SUB\n", "Errors found (1)!"},
         {"SUB"}},
        {"twin directories",
         {"Sub/a.c=a", "SUB/b.c=b"},
         {"*.*", "-s"},
         28,
         {"Skipped Sub: differs only in case from SUB\n", "Errors found (1)!"},
         {"SUB/B.C"}},
        {"skipped by -x anyway",
         {"FOO.BAK=1", "foo.bak=2", "ok.txt=3"},
         {"*.*", "-x*.bak"},
         0,
         {},
         {"OK.TXT"}},
        {"named alone: as typed",
         {"Foo.txt=mixed", "foo.txt=lower"},
         {"Foo.txt"},
         0,
         {},
         {"FOO.TXT"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const std::string& f : c.files) {
            std::size_t eq = f.find('=');
            writeFile(dir / f.substr(0, eq), f.substr(eq + 1));
        }
        std::vector<std::string> args = {"a", "arc"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = runTuk(args, inDir(dir));
        EXPECT_EQ(r.exitCode, c.code) << c.label << r.err;
        for (const std::string& w : c.warnings)
            EXPECT_NE(r.err.find(w), std::string::npos) << c.label << ": " << w << r.err;
        if (c.warnings.empty()) {
            EXPECT_EQ(r.err.find("differs only"), std::string::npos) << c.label << r.err;
        }
        EXPECT_EQ(namesIn(dir / "arc.tuk"), c.names) << c.label;
    }
    // The one taken is the one opening its name reaches: extracted, it is the upper-case file.
    TempDir dir;
    writeFile(dir / "foo.txt", "lower");
    writeFile(dir / "FOO.TXT", "upper");
    ASSERT_EQ(runTuk({"a", "arc", "*.*"}, inDir(dir)).exitCode, 28);
    ASSERT_EQ(runTuk({"x", "arc", "out/"}, inDir(dir)).exitCode, 0);
    EXPECT_EQ(readFile(dir / "out/foo.txt"), "upper");

    // Without the upper-case spelling the first in directory order is taken, and the other
    // named with it.
    TempDir two;
    writeFile(two / "Bar.txt", "Bar");
    writeFile(two / "bar.txt", "bar");
    RunResult r = runTuk({"a", "arc", "*.*"}, inDir(two));
    EXPECT_EQ(r.exitCode, 28) << r.err;
    const bool leftMixed =
        r.err.find("Skipped Bar.txt: differs only in case from bar.txt") != std::string::npos;
    const bool leftLower =
        r.err.find("Skipped bar.txt: differs only in case from Bar.txt") != std::string::npos;
    EXPECT_NE(leftMixed, leftLower) << r.err;
    ASSERT_EQ(runTuk({"x", "arc", "out/"}, inDir(two)).exitCode, 0);
    EXPECT_EQ(readFile(two / "out/bar.txt"), leftMixed ? "bar" : "Bar");

    // A composed and a decomposed spelling of one name are twins too.
    TempDir accents;
    writeFile(accents / "caf\xC3\xA9.txt", "composed");
    writeFile(accents / "cafe\xCC\x81.txt", "decomposed");
    RunOptions utf8 = inDir(accents);
    utf8.locale = "C.UTF-8";
    r = runTuk({"a", "arc", "*.*"}, utf8);
    EXPECT_EQ(r.exitCode, 28) << r.err;
    EXPECT_NE(r.err.find(": differs only in the writing of its accents from caf"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(namesIn(accents / "arc.tuk"), (std::vector<std::string>{"CAF\x90.TXT"}));

    // Archives found by a wildcard archive name: the twin is named, the archive read once.
    TempDir lists;
    ASSERT_EQ(runTuk({"a", "one", "-m0", "arc.tuk"}, inDir(dir)).exitCode, 0);
    writeFile(lists / "ONE.TUK", readFile(dir / "one.tuk"));
    writeFile(lists / "one.tuk", readFile(dir / "one.tuk"));
    r = runTuk({"l", "*.tuk"}, inDir(lists));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Skipped one.tuk: differs only in case from ONE.TUK\n"), std::string::npos)
        << r.err;
    std::size_t first = r.out.find("Listing ");
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Listing ", first + 1), std::string::npos) << r.out;
}

// A directory named as an argument of a or u stands for its files, and with -s for its
// subdirectories too, as the directory followed by "*.*" does; the skip specs and filters
// apply as in any search.
TEST(DirectorySearch, DirectoryArguments) {
    struct Case {
        std::vector<std::string> args;  // after the command and the archive
        std::vector<std::string> names;
    } cases[] = {
        {{"dir"}, {"DIR/A.C", "DIR/X.BAK"}},
        {{"dir/"}, {"DIR/A.C", "DIR/X.BAK"}},
        {{"DIR"}, {"DIR/A.C", "DIR/X.BAK"}},  // found as any name is, whatever its case
        {{"dir", "-s"}, {"DIR/A.C", "DIR/SUB/B.C", "DIR/X.BAK"}},
        {{"dir/*.*", "-s"}, {"DIR/A.C", "DIR/SUB/B.C", "DIR/X.BAK"}},
        {{"-p1", "dir", "-s"}, {"A.C", "SUB/B.C", "X.BAK"}},
        {{"dir", "-s", "-x*.bak"}, {"DIR/A.C", "DIR/SUB/B.C"}},
        {{"dir/sub"}, {"DIR/SUB/B.C"}},
        {{"@list"}, {"DIR/SUB/B.C", "TOP.C"}},  // a list line too
        {{"top.c", "dir/sub"}, {"DIR/SUB/B.C", "TOP.C"}},
    };
    for (const char* command : {"a", "u"}) {
        for (const Case& c : cases) {
            TempDir dir;
            writeFile(dir / "dir/a.c", "a");
            writeFile(dir / "dir/x.bak", "x");
            writeFile(dir / "dir/sub/b.c", "b");
            writeFile(dir / "top.c", "top");
            writeFile(dir / "list", "dir/sub\ntop.c\n");
            std::vector<std::string> args = {command, "arc"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            RunResult r = runTuk(args, inDir(dir));
            const std::string label = command + testing::PrintToString(c.args);
            EXPECT_EQ(r.exitCode, 0) << label << r.err;
            std::vector<std::string> names = namesIn(dir / "arc.tuk");
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, c.names) << label;
        }
    }
    // A second run of u with the same directory finds nothing new to add.
    TempDir dir;
    writeFile(dir / "dir/a.c", "a");
    ASSERT_EQ(runTuk({"u", "arc", "dir"}, inDir(dir)).exitCode, 0);
    const std::string before = readFile(dir / "arc.tuk");
    ASSERT_EQ(runTuk({"u", "arc", "dir"}, inDir(dir)).exitCode, 0);
    EXPECT_EQ(readFile(dir / "arc.tuk"), before);
    // A name that is no directory is taken as typed: a missing one is reported as before.
    RunResult r = runTuk({"a", "arc", "nothing"}, inDir(dir));
    EXPECT_EQ(r.exitCode, 28) << r.err;
    EXPECT_NE(r.err.find("ADD: Can't open NOTHING!"), std::string::npos) << r.err;
}

// A host name written decomposed (e and a combining acute accent) is the letter code page 437
// has, found by a search and typed alike; a name holding a backslash is left out for that
// reason, and counted.
TEST(TypedNames, DecomposedAccentsAndBackslashes) {
    TempDir dir;
    writeFile(dir / "cafe\xCC\x81.txt", "coffee");
    writeFile(dir / "a\\b.txt", "slash");
    RunOptions options = inDir(dir);
    options.locale = "C.UTF-8";
    RunResult r = runTuk({"a", "arc", "*.txt"}, options);
    EXPECT_EQ(r.exitCode, 28) << r.err;
    EXPECT_NE(r.err.find("Skipped a\\b.txt: name holds a backslash\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Errors found (1)!"), std::string::npos) << r.err;
    EXPECT_EQ(namesIn(dir / "arc.tuk"), (std::vector<std::string>{"CAF\x90.TXT"}));
    r = runTuk({"x", "arc", "out/"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(dir / "out/caf\xC3\xA9.txt"), "coffee");
    // The decomposed name typed finds its file too, and so does the composed one.
    for (const char* typed : {"cafe\xCC\x81.txt", "caf\xC3\xA9.txt"}) {
        removeTree(dir / "arc2.tuk");
        r = runTuk({"a", "arc2", typed}, options);
        EXPECT_EQ(r.exitCode, 0) << typed << r.err;
        EXPECT_EQ(namesIn(dir / "arc2.tuk"), (std::vector<std::string>{"CAF\x90.TXT"})) << typed;
    }
}

}  // namespace
