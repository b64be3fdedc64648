// The archive session driver, end to end in a temporary directory: what each command does to
// the archive and when it stops reading, the archive never adding itself, the comment's place,
// foreign and self-extracting archives, the attribute pass, and the old archive surviving a
// user interrupt, a full disk, a second run and a copy across file systems.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dos/attr.h"
#include "dos/dir.h"
#include "harness.h"
#include "support_entryops.h"
#include "support_fault.h"

namespace {

constexpr long long FILE_TIME = 1600000000;  // 2020-09-13, an even second
constexpr const char* TEMP_ON_DISK = "$tkar$tk.tuk";

RunOptions inDir(const TempDir& dir) {
    RunOptions options;
    options.cwd = dir.path;
    return options;
}

RunResult tukIn(const TempDir& dir, const std::vector<std::string>& args) {
    return runTuk(args, inDir(dir));
}

std::vector<std::string> namesIn(const std::string& archive) {
    std::vector<std::string> names;
    for (const ParsedBlock& b : parseArchive(readFile(archive)))
        if (b.type != 1) names.push_back(b.name);
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The names in a directory, sorted (not below it).
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return sorted(names);
}

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

FixtureEntry stored(const std::string& name, const std::string& data) {
    FixtureEntry e;
    e.name = name;
    e.data = data;
    return e;
}

TEST(Session, UpdateOfAMissingArchiveAdds) {
    TempDir dir;
    writeFile(dir / "a.c", "alpha");
    writeFile(dir / "b.c", "beta");
    RunResult r = tukIn(dir, {"u", "arc", "*.c"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Updating ARC.TUK.\n")) << r.out;
    EXPECT_TRUE(contains(r.err, "    2 files.\r\n")) << r.err;
    EXPECT_EQ(sorted(namesIn(dir / "arc.tuk")), (std::vector<std::string>{"A.C", "B.C"}));
}

TEST(Session, ChangingCommandsThatDoNothingLeaveTheArchiveAlone) {
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"d", "arc", "-s"}},            // no file spec: d deletes nothing
        {{"d", "arc", "z.c"}},           // a spec that selects nothing
        {{"a", "arc", "*.zzz"}},         // a wildcard that finds nothing
        {{"u", "arc", "a.c"}},           // the file is not newer
        {{"a", "arc", "-a?1", "z*.c"}},  // nothing stored: no attribute pass either
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "a.c", "alpha");
        setMtime(dir / "a.c", FILE_TIME);
        ASSERT_EQ(tukIn(dir, {"a", "arc", "a.c"}).exitCode, 0);
        auto before = snapshotTree(dir.path);
        RunResult r = tukIn(dir, c.args);
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        EXPECT_EQ(r.exitCode, 0) << label << r.err;
        EXPECT_TRUE(contains(r.err, "    0 files.\r\n")) << label << r.err;
        EXPECT_EQ(snapshotTree(dir.path), before) << label;
    }
}

TEST(Session, ExtractsEverythingWithPaths) {
    TempDir src, out;
    writeFile(src / "a.c", "alpha");
    writeFile(src / "sub/b.c", randomBytes(70000, 1));
    writeFile(src / "sub/deep/c.txt", std::string(50000, 'x'));
    ASSERT_EQ(tukIn(src, {"a", "arc", "*.*", "-s"}).exitCode, 0);
    RunResult r = runTuk({"x", src / "arc"}, inDir(out));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "    3 files.\r\n")) << r.err;
    EXPECT_EQ(readFile(out / "a.c"), "alpha");
    EXPECT_EQ(readFile(out / "sub/b.c"), readFile(src / "sub/b.c"));
    EXPECT_EQ(readFile(out / "sub/deep/c.txt"), readFile(src / "sub/deep/c.txt"));
}

// An archive whose third block is damaged: a command that reads it ends with the header sum
// error, one that has met all its plain specs before stops and never sees it.
TEST(Session, ReadingCommandsStopWhenEveryPlainSpecIsMet) {
    std::string bad = entryBlock(stored("BAD.C", "bad"));
    bad[1] = static_cast<char>(bad[1] + 1);
    std::string archive =
        archiveOf(entryBlock(stored("A.C", "one")) + entryBlock(stored("A.C", "two")) + bad +
                  entryBlock(stored("B.C", "bee")));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* extractedA;  // content of a.c afterwards, or nullptr
    } cases[] = {
        {{"x", "arc", "a.c"}, 0, "one"},
        {{"x", "arc", "a.c", "b.c", "-o1"}, 0, "two"},  // A.C twice, then the count is met
        {{"e", "arc", "a.c"}, 0, "one"},
        {{"t", "arc", "a.c"}, 0, nullptr},
        {{"l", "arc", "a.c"}, 0, nullptr},
        {{"v", "arc", "a.c"}, 0, nullptr},
        {{"x", "arc", "a.*"}, 19, "one"},  // the second A.C is not newer
        {{"l", "arc"}, 19, nullptr},
        {{"t", "arc", "@list"}, 19, nullptr},  // a wildcard from a list file reads on too
        {{"x", "arc", "b.c"}, 19, nullptr},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "arc.tuk", archive);
        writeFile(dir / "list", "a.*\n");
        RunResult r = tukIn(dir, c.args);
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        EXPECT_EQ(r.exitCode, c.exitCode) << label << r.err;
        if (c.exitCode == 19) {
            EXPECT_TRUE(contains(r.err, "\nHeader sum error!\n")) << label;
        }
        if (c.extractedA != nullptr) {
            EXPECT_EQ(readFile(dir / "a.c"), c.extractedA) << label;
        }
    }
    TempDir dir;
    writeFile(dir / "arc.tuk", archive);
    RunResult p = tukIn(dir, {"p", "arc", "a.c"});
    EXPECT_EQ(p.exitCode, 0) << p.err;
    EXPECT_TRUE(p.out.size() >= 3 && p.out.compare(p.out.size() - 3, 3, "one") == 0) << p.out;
}

TEST(Session, UpdateReplacesOnlyNewerFiles) {
    struct Case {
        long long fileTime;
        int replaced;
    } cases[] = {{FILE_TIME, 0}, {FILE_TIME + 2, 1}, {FILE_TIME - 2, 0}};
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "f.txt", "old");
        setMtime(dir / "f.txt", FILE_TIME);
        writeFile(dir / "g.txt", "other");
        ASSERT_EQ(tukIn(dir, {"a", "arc", "*.txt"}).exitCode, 0);
        std::string before = readFile(dir / "arc.tuk");
        writeFile(dir / "f.txt", "new");
        setMtime(dir / "f.txt", c.fileTime);
        RunResult r = tukIn(dir, {"u", "arc", "f.txt"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "    " + std::to_string(c.replaced) + " files.\r\n"))
            << c.fileTime << r.err;
        if (c.replaced == 0) {
            EXPECT_EQ(readFile(dir / "arc.tuk"), before) << c.fileTime;
            continue;
        }
        std::vector<ParsedBlock> blocks = parseArchive(readFile(dir / "arc.tuk"));
        ASSERT_EQ(blocks.size(), 2u);
        for (const ParsedBlock& b : blocks)
            EXPECT_EQ(b.data, b.name == "F.TXT" ? "new" : "other") << b.name;
    }
}

// The same file name in two directories, the one below stored first: each file replaces its
// own entry, and nothing is added twice.
TEST(Session, EachFileReplacesItsOwnEntry) {
    TempDir dir;
    writeFile(dir / "a.c", "top");
    writeFile(dir / "sub/a.c", "below");
    ASSERT_EQ(tukIn(dir, {"a", "arc", "sub/a.c"}).exitCode, 0);
    ASSERT_EQ(tukIn(dir, {"a", "arc", "a.c"}).exitCode, 0);
    writeFile(dir / "a.c", "top, new");
    writeFile(dir / "sub/a.c", "below, new");
    RunResult r = tukIn(dir, {"a", "arc", "*.c", "-s"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "    2 files.\r\n")) << r.err;
    std::vector<ParsedBlock> blocks = parseArchive(readFile(dir / "arc.tuk"));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].name, "SUB/A.C");
    EXPECT_EQ(blocks[0].data, "below, new");
    EXPECT_EQ(blocks[1].name, "A.C");
    EXPECT_EQ(blocks[1].data, "top, new");
}

TEST(Session, TheArchiveNeverAddsItself) {
    TempDir probe;
    struct Case {
        const char* label;
        std::string spec;  // "@dir" is replaced by the directory
        bool staleTemp;
    } cases[] = {
        {"wildcard", "*.*", false},
        {"plain name", "arc.tuk", false},
        {"dot path", "./arc.tuk", false},
        {"other case", "ARC.tuk", false},
        {"absolute path", "@dir/arc.tuk", false},
        {"working file of another run", "*.*", true},
        {"temporary archive by name", "$tkar$tk.tuk", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "a.c", "alpha");
        ASSERT_EQ(tukIn(dir, {"a", "arc", "a.c"}).exitCode, 0);
        std::vector<std::string> expectedFiles = {"a.c", "arc.tuk"};
        if (c.staleTemp) {
            // Under the old fixed name and under a unique one, as a run has them on disk.
            for (const char* name : {TEMP_ON_DISK, "$tkar$tk.tuk.k2x9q0ab", "$tk$$kt$.lst.zz"}) {
                writeFile(dir / name, "another run's");
                expectedFiles.push_back(name);
            }
        }
        std::string spec = c.spec;
        if (spec.rfind("@dir", 0) == 0) spec = dir.path + spec.substr(4);
        RunResult r = tukIn(dir, {"a", "arc", spec});
        EXPECT_EQ(r.exitCode, 0) << c.label << r.err;
        EXPECT_EQ(namesIn(dir / "arc.tuk"), (std::vector<std::string>{"A.C"})) << c.label;
        // Nothing of this run is left, and nothing of another run's was touched.
        EXPECT_EQ(filesIn(dir.path), sorted(expectedFiles)) << c.label;
        if (c.staleTemp) {
            EXPECT_EQ(readFile(dir / TEMP_ON_DISK), "another run's");
        }
    }
}

// A file that was selected to replace an entry but cannot be read keeps the old entry.
TEST(Session, ReplacementThatCannotOpenItsFileKeepsTheEntry) {
    struct Case {
        const char* dirPart;  // where the files lie
        const char* pathMode;
    } cases[] = {{"", "-p0"}, {"top/", "-p1"}};  // p1: the spec, not the entry, names the file
    for (const Case& c : cases) {
        TempDir dir;
        const std::string a = std::string(c.dirPart) + "a.c", b = std::string(c.dirPart) + "b.c";
        writeFile(dir / a, "alpha");
        writeFile(dir / b, "beta");
        ASSERT_EQ(tukIn(dir, {"a", "arc", a, b, c.pathMode}).exitCode, 0);
        std::vector<ParsedBlock> before = parseArchive(readFile(dir / "arc.tuk"));
        ASSERT_EQ(before.size(), 2u);
        ASSERT_EQ(before[0].name, "A.C");
        unlink((dir / a).c_str());
        writeFile(dir / b, "beta, longer");
        RunResult r = tukIn(dir, {"a", "arc", a, b, c.pathMode});
        EXPECT_EQ(r.exitCode, 28) << r.err;
        EXPECT_TRUE(contains(r.err, "ADD: Can't open ")) << r.err;
        EXPECT_TRUE(contains(r.err, "Errors found (1)!")) << r.err;
        EXPECT_TRUE(contains(r.err, "    2 files.\r\n")) << r.err;
        std::vector<ParsedBlock> after = parseArchive(readFile(dir / "arc.tuk"));
        ASSERT_EQ(after.size(), 2u) << c.pathMode;
        EXPECT_EQ(after[0].raw, before[0].raw) << c.pathMode;
        EXPECT_EQ(after[1].name, "B.C");
        EXPECT_EQ(after[1].data, "beta, longer");
    }
}

// A file that was asked for and is left out (with its warning) makes the run end with "Errors
// found" once everything else is archived, counted once per file however it was found.
TEST(Session, FilesLeftOutEndTheRunWithErrorsFound) {
    std::string deep;
    for (int i = 0; i < 12; ++i) deep += std::string(20, static_cast<char>('a' + i)) + "/";
    const std::string longLine(5000, 'x');
    struct Case {
        const char* what;
        std::vector<std::string> args;  // ok.txt is always added too
        std::string warning;
        int errors;
    } cases[] = {
        {"missing", {"missing.txt"}, "ADD: Can't open MISSING.TXT!", 1},
        {"unopenable (a link to itself)", {"loop.txt"}, "ADD: Can't open LOOP.TXT!", 1},
        {"stored name too long", {deep + "f.txt"}, "ADD: Name too long ", 1},
        {"4 GiB", {"huge.bin"}, "ADD: File too large HUGE.BIN!", 1},
        {"outside code page 437", {"*.dat"}, "name outside code page 437", 1},
        {"outside code page 437, with -s", {"*.dat", "-s"}, "name outside code page 437", 2},
        {"list line too long", {"@list.lst"}, "Line too long in list file. Skipped ", 1},
        {"two at once", {"missing.txt", "huge.bin"}, "ADD: File too large HUGE.BIN!", 2},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "ok.txt", "fine");
        writeFile(dir / (deep + "f.txt"), "x");
        ASSERT_EQ(symlink("loop.txt", (dir / "loop.txt").c_str()), 0);
        writeFile(dir / "huge.bin", "");
        ASSERT_EQ(truncate((dir / "huge.bin").c_str(), 0x100000000LL), 0);
        writeFile(dir / "\xd1\x84.dat", "not in code page 437");             // Cyrillic ef
        writeFile(dir / "\xd0\x96/in.dat", "below a directory outside it");  // Cyrillic zhe
        writeFile(dir / "list.lst", longLine + "\n");
        std::vector<std::string> args = {"a", "arc", "ok.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = tukIn(dir, args);
        EXPECT_EQ(r.exitCode, 28) << c.what << r.err;
        EXPECT_TRUE(contains(r.err, c.warning)) << c.what << r.err;
        EXPECT_TRUE(contains(r.err, "    1 files.")) << c.what << r.err;
        EXPECT_TRUE(contains(r.err, "Errors found (" + std::to_string(c.errors) + ")!"))
            << c.what << r.err;
        EXPECT_EQ(namesIn(dir / "arc.tuk"), (std::vector<std::string>{"OK.TXT"})) << c.what;
    }
}

TEST(Session, CommentGoesBeforeTheFirstEntry) {
    const std::string note = "A new comment.\n";
    const std::string entries = entryBlock(stored("A.C", "one")) + entryBlock(stored("B.C", "two"));
    struct Case {
        const char* label;
        std::string archive;
        std::vector<std::string> args;
    } cases[] = {
        {"old comment replaced",
         archiveOf(storedCommentBlock("The old comment.") + entries),
         {"c", "arc", "note.txt"}},
        {"no comment before", archiveOf(entries), {"c", "arc", "note.txt"}},
        {"switch before the archive", archiveOf(entries), {"c", "-q9", "arc", "note.txt"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "arc.tuk", c.archive);
        writeFile(dir / "note.txt", note);
        RunResult r = tukIn(dir, c.args);
        EXPECT_EQ(r.exitCode, 0) << c.label << r.err;
        EXPECT_TRUE(contains(r.out, "Adding comment to ARC.TUK.\n")) << c.label;
        EXPECT_TRUE(contains(r.err, "    1 files.\r\n")) << c.label << r.err;
        std::vector<ParsedBlock> blocks = parseArchive(readFile(dir / "arc.tuk"));
        ASSERT_EQ(blocks.size(), 3u) << c.label;
        EXPECT_EQ(blocks[0].type, 1) << c.label;
        EXPECT_EQ(blocks[0].textLengthPlus7, note.size() + 7) << c.label;
        if (blocks[0].method == 0) {
            EXPECT_EQ(blocks[0].data, note) << c.label;
        }
        EXPECT_EQ(blocks[1].name, "A.C");
        EXPECT_EQ(blocks[2].name, "B.C");
    }
    // Nothing to put the comment before: the archive stays as it is.
    TempDir dir;
    writeFile(dir / "arc.tuk", archiveOf(""));
    writeFile(dir / "note.txt", note);
    RunResult r = tukIn(dir, {"c", "arc", "note.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "    0 files.\r\n")) << r.err;
    EXPECT_EQ(readFile(dir / "arc.tuk"), archiveOf(""));
    // Without a comment source the command cannot run.
    RunResult usage = tukIn(dir, {"c", "arc"});
    EXPECT_EQ(usage.exitCode, 1);
    EXPECT_TRUE(contains(usage.out, "Syntax: tuk")) << usage.out;
    EXPECT_EQ(readFile(dir / "arc.tuk"), archiveOf(""));
}

TEST(Session, ArchivesOfOtherSystemsAreRefused) {
    struct Case {
        unsigned char system;
        const char* name;
    } cases[] = {{1, "OS/2"}, {3, "HPSF(OS/2)"}, {7, "7"}, {8, "PC-DOS"}};
    for (const Case& c : cases) {
        TempDir dir;
        std::string archive = archiveOf(entryBlock(stored("A.C", "one")));
        archive[6] = static_cast<char>(c.system);
        writeFile(dir / "arc.tuk", archive);
        RunResult r = tukIn(dir, {"l", "arc"});
        EXPECT_EQ(r.exitCode, 27) << c.name;
        std::string want =
            std::string("\nThis version can only handle MS-DOS-types of archives!\n") +
            "This was a " + c.name + "!\n";
        EXPECT_TRUE(r.err.size() >= want.size() &&
                    r.err.compare(r.err.size() - want.size(), want.size(), want) == 0)
            << r.err;
    }
}

TEST(Session, SelfExtractingAndDamagedArchives) {
    const std::string archive = archiveOf(entryBlock(stored("A.C", "one")));
    const std::string program = "MZ stub bytes\n" + archive;
    struct Case {
        const char* label;
        const char* file;
        std::string bytes;
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {"list behind a stub", "arc.exe", program, {"l", "arc.exe"}, 0, nullptr},
        {"add to a program",
         "arc.exe",
         program,
         {"a", "arc.exe", "a.c"},
         26,
         "\nI don't think that a SFX should be changed so I'm terminating (ARC.EXE)!\n"},
        {"delete from a program", "arc.exe", program, {"d", "arc.exe", "a.c"}, 26, nullptr},
        {"program of a program", "arc.exe", program, {"s", "arc.exe"}, 26, nullptr},
        {"program without archive",
         "arc.exe",
         "MZ nothing",
         {"l", "arc.exe"},
         25,
         "\nUnknown type of archive (ARC.EXE)!\n"},
        {"not an archive", "arc.tuk", "plain text", {"t", "arc"}, 25, nullptr},
        {"missing archive", "other", "", {"l", "arc"}, 7, "\nCan't open (ARC.TUK)!\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / c.file, c.bytes);
        writeFile(dir / "a.c", "alpha");
        RunResult r = tukIn(dir, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.label << r.err;
        if (c.message != nullptr) {
            EXPECT_TRUE(contains(r.err, c.message)) << c.label << r.err;
        }
        if (c.exitCode == 0) {
            EXPECT_TRUE(contains(r.out, "A       .C")) << c.label << r.out;
        }
        EXPECT_EQ(readFile(dir / c.file), c.bytes) << c.label;
        EXPECT_FALSE(fileExists(dir / TEMP_ON_DISK)) << c.label;
    }
}

bool archiveBitOf(const std::string& path) {
    std::uint8_t attributes = 0;
    EXPECT_TRUE(dosGetAttr(path.c_str(), &attributes)) << path;
    return (attributes & DOS_ATTR_ARCHIVE) != 0;
}

long long mtimeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

TEST(Session, ArchiveAttributesAfterwards) {
    struct Case {
        const char* sw;
        bool before, after;
        const char* shown;
    } cases[] = {
        {"-a?1", false, true, "Raising archive-flags...     Done.\r\n"},
        {"-a?0", true, false, "Sinking archive-flags...     Done.\r\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "a.c", "alpha");
        writeFile(dir / "sub/b.c", "beta");
        writeFile(dir / "other.h", "not stored");
        for (const char* f : {"a.c", "sub/b.c", "other.h"})
            setMtime(dir / f, FILE_TIME + 1);  // an odd second, kept exactly
        if (!c.before) {
            ASSERT_EQ(tukIn(dir, {"a", "setup", "*.*", "-s", "-a?0"}).exitCode, 0);
        }
        for (const char* f : {"a.c", "sub/b.c", "other.h"})
            ASSERT_EQ(archiveBitOf(dir / f), c.before) << f;
        long long stamp = mtimeOf(dir / "a.c");
        RunResult r = tukIn(dir, {"a", "arc", "*.c", "-s", c.sw});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(contains(r.err, c.shown)) << r.err;
        EXPECT_EQ(archiveBitOf(dir / "a.c"), c.after) << c.sw;
        EXPECT_EQ(archiveBitOf(dir / "sub/b.c"), c.after) << c.sw;
        EXPECT_EQ(archiveBitOf(dir / "other.h"), c.before) << c.sw;
        EXPECT_EQ(mtimeOf(dir / "a.c"), stamp) << c.sw;
        EXPECT_FALSE(fileExists(dir / "$tk$$kt$.lst"));
    }
}

// The attribute pass reads its list line by line: a stored name that holds a line feed must
// not make it change the files named by the pieces.
TEST(Session, AttributePassTouchesOnlyStoredFiles) {
    TempDir dir;
    writeFile(dir / "x\ny.c", "odd name");
    writeFile(dir / "y.c", "bystander");
    RunResult r = tukIn(dir, {"a", "arc", "x\ny.c", "-a?0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(namesIn(dir / "arc.tuk"), (std::vector<std::string>{"X\nY.C"}));
    EXPECT_TRUE(archiveBitOf(dir / "y.c"));
}

TEST(Session, InterruptKeepsTheOldArchive) {
    TempDir dir;
    writeFile(dir / "small.txt", "small");
    ASSERT_EQ(tukIn(dir, {"a", "arc", "small.txt"}).exitCode, 0);
    const std::string before = readFile(dir / "arc.tuk");
    // Text of random words squeezes slowly enough for the signal to land well before the end
    // (random bytes would be given up on at once and stored in a flash).
    std::mt19937 gen(7);
    const char* const words[] = {"archive ", "entry ", "window ", "squeeze ", "block\n", "the "};
    std::string text;
    while (text.size() < (24u << 20)) text += words[gen() % 6];
    writeFile(dir / "big.bin", text);
    RunOptions options;
    options.cwd = dir.path;
    options.signal = SIGINT;
    options.afterConsoleCrs = 4;  // well into the progress of big.bin
    // One thread: the progress comes as the file is squeezed (on several, it is shown once the
    // file is squeezed, and the end of the run may come before the signal).
    options.env = {"TUK_THREADS=1"};
    RunResult r = runProgram(tukPath(), {"a", "arc", "big.bin"}, options);
    ASSERT_TRUE(r.signalSent);
    EXPECT_EQ(r.exitCode, 24) << r.err;
    EXPECT_TRUE(contains(r.err, "\n^Break pressed!\n")) << r.err;
    EXPECT_TRUE(readFile(dir / "arc.tuk") == before) << "the old archive was changed";
}

// The system call a child of this process is blocked in, with its first argument, as
// /proc/<pid>/syscall tells; false when there is no such child or the file cannot be read.
bool childSyscall(long* number, long* firstArg, pid_t* child) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readFile(e.path().string() + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        if (parent != getpid()) continue;
        const std::string call = readFile(e.path().string() + "/syscall");
        if (std::sscanf(call.c_str(), "%ld %lx", number, firstArg) != 2) return false;
        *child = static_cast<pid_t>(std::stol(name));
        return true;
    }
    return false;
}

TEST(Session, InterruptWhileTheNewArchiveIsFlushedKeepsTheOldOne) {
    TempDir dir;
    writeFile(dir / "small.txt", "small");
    ASSERT_EQ(tukIn(dir, {"a", "arc", "small.txt"}).exitCode, 0);
    const std::string before = readFile(dir / "arc.tuk");
    writeFile(dir / "big.bin", randomBytes(48u << 20, 5));
    RunOptions options;
    options.cwd = dir.path;
    options.signal = SIGINT;
    // The signal goes while the new archive's data is pushed to the disk: the child is in fsync
    // on a regular file (the directory's own flush after the rename is on a directory).
    options.when = [] {
        long number = 0;
        long fd = 0;
        pid_t child = 0;
        if (!childSyscall(&number, &fd, &child) || number != SYS_fsync) return false;
        struct stat st {};
        const std::string link = "/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd);
        return stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    RunResult r = runProgram(tukPath(), {"a", "arc", "big.bin", "-m0"}, options);
    if (!r.signalSent) GTEST_SKIP() << "the flush was over before it could be caught";
    EXPECT_EQ(r.exitCode, 24) << r.err;
    EXPECT_TRUE(contains(r.err, "\n^Break pressed!\n")) << r.err;
    EXPECT_TRUE(readFile(dir / "arc.tuk") == before) << "the break was reported over a new archive";
}

TEST(Session, FullDiskKeepsTheOldArchive) {
    TempDir dir;
    writeFile(dir / "small.txt", "small");
    ASSERT_EQ(tukIn(dir, {"a", "arc", "small.txt"}).exitCode, 0);
    const std::string before = readFile(dir / "arc.tuk");
    writeFile(dir / "big.bin", randomBytes(300000, 3));
    RunOptions options;
    options.cwd = dir.path;
    options.fileSizeLimit = 100000;
    RunResult r = runProgram(tukPath(), {"a", "arc", "big.bin", "-m0"}, options);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "\nCan't write (temp arcfile)!\n")) << r.err;
    EXPECT_EQ(readFile(dir / "arc.tuk"), before);
}

// An archive locked by a live run is left alone: the run is turned away at once with the error
// of the temporary archive, and writes nothing. Once the lock is gone the update goes through.
// Files under the working files' names belong to nobody: they are never touched, and an archive
// may go by such a name.
TEST(Session, ArchiveLockedByALiveRunIsNotTouched) {
    TempDir dir;
    writeFile(dir / "a.c", "alpha");
    writeFile(dir / "b.c", "beta");
    ASSERT_EQ(tukIn(dir, {"a", "arc", "a.c"}).exitCode, 0);
    const std::string before = readFile(dir / "arc.tuk");
    writeFile(dir / TEMP_ON_DISK, "LIVE");
    int fd = open((dir / "arc.tuk").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"a", "arc", "b.c"}, {"u", "arc", "a.c"}, {"d", "arc", "a.c"}, {"c", "arc", "b.c"}}) {
        RunResult r = tukIn(dir, args);
        EXPECT_EQ(r.exitCode, 10) << args[0] << r.err;
        EXPECT_TRUE(contains(r.err, "\nCan't open ($TKAR$TK.TUK)!\n")) << r.err;
        EXPECT_EQ(readFile(dir / "arc.tuk"), before);
        EXPECT_EQ(filesIn(dir.path), sorted({TEMP_ON_DISK, "a.c", "arc.tuk", "b.c"}));
    }
    // Reading is not held up by the lock.
    EXPECT_EQ(tukIn(dir, {"t", "arc"}).exitCode, 0);
    close(fd);

    RunResult again = tukIn(dir, {"a", "arc", "b.c"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(namesIn(dir / "arc.tuk"), (std::vector<std::string>{"A.C", "B.C"}));
    EXPECT_EQ(readFile(dir / TEMP_ON_DISK), "LIVE");

    // An archive that goes by the temporary archive's name is just an archive.
    writeFile(dir / TEMP_ON_DISK, before);
    RunResult same = tukIn(dir, {"a", TEMP_ON_DISK, "b.c"});
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(namesIn(dir / TEMP_ON_DISK), (std::vector<std::string>{"A.C", "B.C"}));
}

// Links planted under the working files' old fixed names are never written through (the working
// files have unique names, created exclusively).
TEST(Session, PlantedLinksAreNotWrittenThrough) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {TEMP_ON_DISK, {"a", "arc", "a.c"}},
        {"$tk$$kt$.lst", {"a", "arc", "a.c", "-a?0"}},
    };
    for (const Case& c : cases) {
        TempDir dir, elsewhere;
        writeFile(dir / "a.c", "alpha");
        writeFile(elsewhere / "victim", "precious");
        ASSERT_EQ(symlink((elsewhere / "victim").c_str(), (dir / c.name).c_str()), 0);
        RunResult r = tukIn(dir, c.args);
        EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
        EXPECT_EQ(readFile(elsewhere / "victim"), "precious") << c.name;
        EXPECT_EQ(namesIn(dir / "arc.tuk"), (std::vector<std::string>{"A.C"})) << c.name;
    }
}

// The archive on another file system than the working directory: the temporary archive lies
// beside the archive, so the new one takes its place in one rename, with no copy; no working
// file is left on either side.
TEST(Session, ArchiveOnAnotherFileSystem) {
    TempDir dir;
    struct stat here {
    }, shm{};
    if (stat(dir.path.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    char pattern[] = "/dev/shm/tuksessionXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string far = pattern;
    writeFile(dir / "a.c", "alpha");
    writeFile(dir / "b.c", "beta");
    RunResult first = tukIn(dir, {"a", far + "/arc", "a.c"});
    RunResult second = tukIn(dir, {"a", far + "/arc", "b.c", "-a?1"});
    std::vector<std::string> names = namesIn(far + "/arc.tuk");
    std::vector<std::string> left = filesIn(far);
    removeTree(far);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_FALSE(contains(second.err, "Copying...")) << second.err;
    EXPECT_EQ(names, (std::vector<std::string>{"A.C", "B.C"}));
    EXPECT_EQ(left, (std::vector<std::string>{"arc.tuk"}));
    EXPECT_EQ(filesIn(dir.path), (std::vector<std::string>{"a.c", "b.c"}));
}

// a, u, d and c never replace a read-only archive (as on DOS: "Can't create", 11), nor one named
// *.EXE, existing or new (26); both are refused before anything is written.
TEST(Session, ArchivesThatAreNeverReplaced) {
    struct Setup {
        const char* archive;  // on disk
        bool exists;
        bool readOnly;
        int exitCode;
        const char* message;
    } setups[] = {
        {"arc.tuk", true, true, 11, "\nCan't create (ARC.TUK)!\n"},
        {"arc.exe", true, false, 26,
         "\nI don't think that a SFX should be changed so I'm terminating (ARC.EXE)!\n"},
        {"new.exe", false, false, 26,
         "\nI don't think that a SFX should be changed so I'm terminating (NEW.EXE)!\n"},
    };
    for (const Setup& setup : setups) {
        for (const char* command : {"a", "u", "d", "c"}) {
            SCOPED_TRACE(std::string(command) + " on " + setup.archive);
            TempDir dir;
            writeFile(dir / "a.c", "alpha, newer");
            writeFile(dir / "b.c", "beta");
            writeFile(dir / "note.txt", "a comment\n");
            ASSERT_EQ(tukIn(dir, {"a", "old", "a.c"}).exitCode, 0);
            const std::string bytes = readFile(dir / "old.tuk");
            std::filesystem::remove(dir / "old.tuk");
            setMtime(dir / "a.c", 2000000000);
            if (setup.exists) writeFile(dir / setup.archive, bytes);
            if (setup.readOnly) {
                ASSERT_EQ(chmod((dir / setup.archive).c_str(), 0444), 0);
            }
            const std::vector<std::string> before = filesIn(dir.path);
            const std::string file = std::string(command) == "c"   ? "note.txt"
                                     : std::string(command) == "a" ? "b.c"
                                                                   : "a.c";
            RunResult r = tukIn(dir, {command, setup.archive, file});
            EXPECT_EQ(r.exitCode, setup.exitCode) << r.err;
            EXPECT_TRUE(contains(r.err, setup.message)) << r.err;
            EXPECT_EQ(filesIn(dir.path), before);
            if (setup.exists) {
                EXPECT_EQ(readFile(dir / setup.archive), bytes);
            }
        }
    }
}

TEST(Session, RebuiltArchiveKeepsThePermissionsOfTheOldOne) {
    TempDir dir;
    writeFile(dir / "a.c", "alpha");
    writeFile(dir / "b.c", "beta");
    ASSERT_EQ(tukIn(dir, {"a", "arc", "a.c"}).exitCode, 0);
    ASSERT_EQ(chmod((dir / "arc.tuk").c_str(), 0600), 0);
    RunResult r = tukIn(dir, {"a", "arc", "b.c"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((dir / "arc.tuk").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(namesIn(dir / "arc.tuk"), (std::vector<std::string>{"A.C", "B.C"}));
}

}  // namespace
