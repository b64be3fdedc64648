// The entry operations: adding (stored, squeezed, refused, path modes), extracting, showing and
// testing entries with their verdicts, the overwrite modes, names that would leave the
// destination, and the archive comment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "archive/add.h"
#include "archive/streams.h"
#include "frontend/settings.h"
#include "harness.h"
#include "support_entryops.h"
#include "support_fault.h"

namespace {

// ---------------------------------------------------------------------------------------------
// In-process: the copy-extension test and the full path builder.

TEST(CopyExtension, DotAndThreeCharactersMatchAsOneRun) {
    // Going by these cases, the extension is what follows the last dot: "G.C.ZIP" is stored and
    // "H.ZIP.C" is not. Only its first three characters are compared with the list, so "C.ZIPX"
    // counts as ".ZIP".
    const char* list = ".ARC.ARJ.LZH.PAK.TUK.ZIP.ZOO";
    // Each case pairs a stored name with whether it should be stored rather than squeezed.
    const struct {
        const char* name;
        bool stored;
    } cases[] = {
        {"A.ZIP", true},   {"DIR/B.ZOO", true}, {"C.ZIPX", true},  // first three count
        {"D.TXT", false},  {"E", false},        {"F.ZI", false},   // short: 0xFF fill
        {"G.C.ZIP", true}, {"H.ZIP.C", false},  {"I.", false},
        {"J.IP.", false},  // ".IP." is no run of the list although "IP." is
    };
    // The name is streamed into the failure message so a failing case can be told apart from the
    // others.
    for (const auto& c : cases) EXPECT_EQ(hasCopyExtension(c.name, list), c.stored) << c.name;
    EXPECT_FALSE(hasCopyExtension("F.ZI", ".ZI"));  // two letters never match
    // An empty list has no run to match, so no name is stored by extension.
    EXPECT_FALSE(hasCopyExtension("A.ZIP", ""));
}

// Expected paths are uppercased because tuk keeps names in upper case. The cast to unsigned char
// keeps bytes of 0x80 and up out of the negative range that toupper does not accept.
std::string upperAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Builds full paths against the process's working directory. The tests change that directory, so
// it is saved here and put back in TearDown; otherwise later tests would start somewhere else.
class FullPath : public ::testing::Test {
   protected:
    TempDir dir;
    std::string saved;
    void SetUp() override {
        // Clears whatever global settings earlier tests left behind, so every case starts from the
        // defaults.
        resetSettings();
        // The path separator is a global, and the expected strings below are written with forward
        // slashes.
        pathSep = '/';
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        saved = buf;
        // A two-level tree inside the temporary directory gives ".." something real to climb out
        // of.
        ASSERT_EQ(mkdir((dir / "work").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "work/sub").c_str(), 0755), 0);
    }
    // Putting back the saved directory also lets TempDir remove a tree the process is no longer
    // standing in.
    void TearDown() override { ASSERT_EQ(chdir(saved.c_str()), 0); }
    // fullPathOf returns null when it fails, which is mapped to "<fail>" so failures compare like
    // any other string. The buffer is zeroed so a result without a terminator cannot run into
    // leftover bytes.
    std::string full(const char* path, int capacity = 0) {
        char buf[4096] = {};
        const char* r = fullPathOf(path, capacity, buf);
        return r == nullptr ? std::string("<fail>") : std::string(r);
    }
};

// The expected results are built from the real working directory, which differs on every run.
TEST_F(FullPath, BuildsAndNormalisesAgainstTheCurrentDirectory) {
    ASSERT_EQ(chdir((dir / "work/sub").c_str()), 0);
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    // Full paths carry a "C:" drive prefix and upper case. For example, a working directory of
    // /tmp/x/work/sub gives "C:/TMP/X/WORK/SUB".
    const std::string sub = "C:" + upperAscii(buf);
    // Dropping the last four characters ("/SUB") gives the parent, "C:/TMP/X/WORK" in the example,
    // which is where "../X/F.TXT" should resolve.
    const std::string work = sub.substr(0, sub.size() - 4);
    const struct {
        const char* path;
        std::string expected;
    } cases[] = {
        {"FILE.TXT", sub + "/FILE.TXT"},
        {"../X/F.TXT", work + "/X/F.TXT"},
        {"./A/./B", sub + "/A/B"},
        {"/ABS/F", "C:/ABS/F"},
        {"C:/ABS/./F", "C:/ABS/F"},
        {"C:REL", sub + "/REL"},
        {"/../F", "C:/F"},  // nothing above the root: only "/.." goes
        {"/A/B/../../C", "C:/C"},
        {".PROFILE", sub + "/.PROFILE"},  // a name that begins with a dot is a name
        {"A/..B/...", sub + "/A/..B/..."},
        {"", sub},
    };
    // Each case is checked on its own, so one wrong normalisation does not hide the rest.
    for (const auto& c : cases) EXPECT_EQ(full(c.path), c.expected) << c.path;
}

// At the root the directory part is just "C:/", which makes the exact length of each result easy
// to count.
TEST_F(FullPath, RootAndCapacityLimits) {
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(full("FILE.TXT"), "C:/FILE.TXT");
    EXPECT_EQ(full(""), "C:/");
    // "F" at the root becomes "C:/F", which needs five bytes with the terminator, so capacities of
    // one and two are too small.
    EXPECT_EQ(full("F", 1), "<fail>");
    EXPECT_EQ(full("F", 2), "<fail>");
    EXPECT_EQ(full("FILE.TXT", 12), "C:/FILE.TXT");  // 11 characters and the terminator
    // One byte short of the twelve that "C:/FILE.TXT" needs is refused rather than cut.
    EXPECT_EQ(full("FILE.TXT", 11), "<fail>");
    // With no buffer given, the result is allocated by the callee and handed to the caller, who
    // releases it with free.
    char* owned = fullPathOf("X", 0, nullptr);
    ASSERT_NE(owned, nullptr);
    EXPECT_STREQ(owned, "C:/X");
    free(owned);
}

// ---------------------------------------------------------------------------------------------
// End to end with the built program.

std::string randomBytes(std::size_t n, unsigned seed) {
    // The fixed seed makes the noise the same on every run. Random bytes barely compress, so the
    // adder is expected to give up squeezing them and store them.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// The line number repeats every 97 lines, so the text compresses well. The final resize trims it
// to exactly n bytes.
std::string compressibleText(std::size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 97) + " of some text\n";
    s.resize(n);
    return s;
}

// Runs the built program inside the test's temporary directory unless another working directory is
// given. The input string becomes the program's standard input, and archive() parses an archive
// file into its blocks.
class Tuk : public ::testing::Test {
   protected:
    TempDir dir;
    RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                  const std::string& cwd = "") {
        RunOptions o;
        // An empty cwd means the fixture's own temporary directory.
        o.cwd = cwd.empty() ? dir.path : cwd;
        o.input = input;
        return runTuk(args, o);
    }
    std::vector<ParsedBlock> archive(const std::string& name = "arc.tuk") {
        return parseArchive(readFile(dir / name));
    }
    // The raw entry blocks are wrapped by archiveOf before they are written as arc.tuk.
    void writeArchive(const std::string& blocks) { writeFile(dir / "arc.tuk", archiveOf(blocks)); }
};

TEST_F(Tuk, AddsStoredSqueezedIncompressibleAndEmptyFilesAndGetsThemBack) {
    const std::string text = compressibleText(100000);
    const std::string noise = randomBytes(50000, 7);
    const std::string zipped = compressibleText(3000);
    writeFile(dir / "text.txt", text);
    writeFile(dir / "noise.bin", noise);
    writeFile(dir / "empty.txt", "");
    writeFile(dir / "pack.zip", zipped);
    const RunResult r = run({"a", "arc", "text.txt", "noise.bin", "empty.txt", "pack.zip"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Squeezed files report their ratio on the console, with CRLF line ends.
    EXPECT_NE(r.err.find("% squeezed from TEXT.TXT\r\n"), std::string::npos) << r.err;
    // Each carriage return rewrites the percentage in place on the same console line. This is the
    // sequence the 50000 bytes of noise produce before the adder falls back to storing.
    EXPECT_NE(r.err.find("   % left storing of NOISE.BIN\r100\r 34\r  0"), std::string::npos);
    EXPECT_NE(r.err.find("Stored NOISE.BIN\r\n"), std::string::npos);
    // PACK.ZIP compresses well, but ".ZIP" is in the copy-extension list, so it is stored anyway.
    EXPECT_NE(r.err.find("Stored PACK.ZIP\r\n"), std::string::npos);

    const auto blocks = archive();
    ASSERT_EQ(blocks.size(), 4u);
    const struct {
        const char* name;
        const std::string* data;
        bool squeezed;
    } expected[] = {{"TEXT.TXT", &text, true},
                    {"NOISE.BIN", &noise, false},
                    {"EMPTY.TXT", nullptr, true},
                    {"PACK.ZIP", &zipped, false}};
    for (std::size_t i = 0; i < 4; ++i) {
        const ParsedBlock& b = blocks[i];
        // A null data pointer stands for the empty file.
        const std::string data = expected[i].data ? *expected[i].data : std::string();
        EXPECT_EQ(b.name, expected[i].name);
        EXPECT_EQ(b.originalSize, data.size()) << b.name;
        EXPECT_EQ(b.crc, fixtureCrc(data)) << b.name;
        // Method 4 is squeezed and 0 is stored. The empty file still counts as squeezed, with no
        // compressed bytes.
        EXPECT_EQ(b.method, expected[i].squeezed ? 4 : 0) << b.name;
        // Only stored entries are compared byte for byte; squeezed bytes depend on the encoder,
        // and the round trip below covers them.
        if (!expected[i].squeezed) {
            EXPECT_EQ(b.data, data) << b.name;
        }
    }
    // The repeating text has to shrink below a third of its size, or squeezing is not doing its
    // job.
    EXPECT_LT(blocks[0].compressedSize, text.size() / 3);
    EXPECT_EQ(blocks[2].compressedSize, 0u);

    const RunResult t = run({"t", "arc"});
    EXPECT_EQ(t.exitCode, 0) << t.err;
    for (const char* n : {"TEXT.TXT", "NOISE.BIN", "EMPTY.TXT", "PACK.ZIP"})
        EXPECT_NE(t.err.find(std::string("CRC ok for ") + n + "\r\n"), std::string::npos) << n;

    // The trailing slash marks the destination directory. Names are stored in upper case and
    // written to disk in lower case.
    const RunResult x = run({"x", "arc", "out/"});
    ASSERT_EQ(x.exitCode, 0) << x.err;
    EXPECT_EQ(readFile(dir / "out/text.txt"), text);
    EXPECT_EQ(readFile(dir / "out/noise.bin"), noise);
    EXPECT_TRUE(fileExists(dir / "out/empty.txt"));
    EXPECT_EQ(readFile(dir / "out/empty.txt"), "");
    EXPECT_EQ(readFile(dir / "out/pack.zip"), zipped);
    // The console names the file with the destination prefix exactly as it was given on the
    // command line.
    EXPECT_NE(x.err.find("CRC ok for out/TEXT.TXT\r\n"), std::string::npos) << x.err;
}

TEST_F(Tuk, WritesTheExampleEntryByteForByte) {
    const unsigned char entry[] = {0x17, 0x41, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
                                   0x00, 0xA4, 0x70, 0x22, 0x1A, 0x20, 0xC2, 0x41, 0x24, 0x35,
                                   0x41, 0x2E, 0x54, 0x58, 0x54, 0x61, 0x62, 0x63};
    writeFile(dir / "a.txt", "abc");
    // A fixed modification time makes the date and time fields in the entry predictable, so the
    // whole entry can be compared.
    setLocalMtime(dir / "a.txt", 1993, 1, 2, 14, 5, 8);
    // Squeezing three bytes does not pay, so both methods store them.
    for (const char* method : {"-m4", "-m0"}) {
        // Each method starts from a new archive; adding to an existing one would leave two
        // entries.
        std::remove((dir / "arc.tuk").c_str());
        const RunResult r = run({"a", method, "arc", "a.txt"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string bytes = readFile(dir / "arc.tuk");
        // The file should hold the 8-byte header, the single entry and one closing zero byte, and
        // nothing more.
        ASSERT_EQ(bytes.size(), 8u + sizeof entry + 1) << method;
        EXPECT_EQ(bytes.substr(8, sizeof entry),
                  std::string(reinterpret_cast<const char*>(entry), sizeof entry))
            << method;
        EXPECT_EQ(bytes.back(), '\0');
        EXPECT_NE(r.err.find("Stored A.TXT\r\n"), std::string::npos) << r.err;
    }
}

// With -z1 the per-file "Stored" report is suppressed, while the entry itself is still written.
TEST_F(Tuk, TerseAddLeavesOnlyTheBlankedProgressLine) {
    writeFile(dir / "a.txt", "abc");
    const RunResult r = run({"a", "-z1", "arc", "a.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("Stored"), std::string::npos) << r.err;
    EXPECT_EQ(archive().size(), 1u);
}

// The path switch decides how much of the given path ends up in the stored name.
TEST_F(Tuk, StoresNamesByPathMode) {
    writeFile(dir / "dir/sub/f.txt", "hello hello hello");
    char buf[4096];
    // realpath resolves any links in the temporary directory's path, so the absolute name stored
    // under -p2 matches what the program sees.
    ASSERT_NE(realpath(dir.path.c_str(), buf), nullptr);
    const std::string cwd = upperAscii(buf);
    const struct {
        const char* mode;
        std::string spec;
        std::string stored;
    } cases[] = {
        {"-p0", "dir/sub/f.txt", "DIR/SUB/F.TXT"},
        {"-p0", "C:dir/sub/f.txt", "DIR/SUB/F.TXT"},
        {"-p0", "C:" + std::string(buf) + "/dir/sub/f.txt", cwd + "/DIR/SUB/F.TXT"},
        {"-p1", "dir/sub/f.txt", "SUB/F.TXT"},
        {"-p2", "dir/sub/f.txt", cwd + "/DIR/SUB/F.TXT"},
        {"-p3", "dir/sub/f.txt", "F.TXT"},
    };
    for (const auto& c : cases) {
        std::remove((dir / "arc.tuk").c_str());
        const RunResult r = run({"a", c.mode, "arc", c.spec});
        ASSERT_EQ(r.exitCode, 0) << c.mode << r.err;
        const auto blocks = archive();
        ASSERT_EQ(blocks.size(), 1u) << c.mode;
        EXPECT_EQ(blocks[0].name, c.stored) << c.mode;
    }
}

TEST_F(Tuk, RefusesANameTooLongForTheFormatAndGoesOn) {
    std::string deep;
    // Twelve levels of twenty letters plus a slash come to 252 characters; with "f.txt" the name
    // is 257 characters long.
    for (int i = 0; i < 12; ++i) deep += std::string(20, static_cast<char>('a' + i)) + "/";
    writeFile(dir / (deep + "f.txt"), "x");
    writeFile(dir / "ok.txt", "fine");
    const RunResult r = run({"a", "arc", deep + "f.txt", "ok.txt"});
    // Exit code 28 reports errors found, yet OK.TXT is still added after the refused name.
    ASSERT_EQ(r.exitCode, 28) << r.err;
    EXPECT_NE(r.err.find("ADD: Name too long " + upperAscii(deep) + "F.TXT!"), std::string::npos)
        << r.err;
    const auto blocks = archive();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].name, "OK.TXT");
}

// A file of the host's own that reports no length but holds bytes when read (/proc/cpuinfo)
// is read no further than that length: an empty entry that tests clean, and the run names the
// file and ends "Errors found".
TEST_F(Tuk, AFileThatHoldsMoreThanItsLengthGivesAnEntryOfThatLength) {
    struct stat st;
    // The test only makes sense where this file exists and reports a length of zero.
    if (stat("/proc/cpuinfo", &st) != 0 || st.st_size != 0)
        GTEST_SKIP() << "no /proc/cpuinfo of length 0";
    writeFile(dir / "ok.txt", "fine");
    for (const char* method : {"-m4", "-m0"}) {
        SCOPED_TRACE(method);
        std::remove((dir / "arc.tuk").c_str());
        // -p3 keeps only the last name, so the entry is called CPUINFO.
        const RunResult r = run({"a", method, "-p3", "arc", "/proc/cpuinfo", "ok.txt"});
        EXPECT_EQ(r.exitCode, 28) << r.err;
        EXPECT_NE(r.err.find("ADD: File changed while it was read /PROC/CPUINFO!"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Errors found (1)!"), std::string::npos) << r.err;
        const auto blocks = archive();
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].name, "CPUINFO");
        EXPECT_EQ(blocks[0].originalSize, 0u);
        EXPECT_EQ(blocks[1].name, "OK.TXT");
        // The zero-length entry is consistent with its own CRC, so testing the archive passes.
        const RunResult t = run({"t", "arc"});
        EXPECT_EQ(t.exitCode, 0) << t.err;
    }
}

// A stored entry's data is its compressed bytes. This one claims an original size that covers
// the next entry too, with the CRC of those bytes, so that a reader going by the original size
// would swallow B.TXT and still find the CRC right.
std::string craftedStoredBlocks() {
    FixtureEntry b;
    b.name = "B.TXT";
    b.data = "bee";
    const std::string blockB = entryBlock(b);
    FixtureEntry a;
    a.name = "A.TXT";
    a.data = "hello";
    // The claimed original size is 5 plus the length of B's whole block, and the CRC below covers
    // those same bytes.
    a.originalSize = static_cast<std::int64_t>(a.data.size() + blockB.size());
    a.crc = fixtureCrc(a.data + blockB);
    FixtureEntry c;
    c.name = "C.TXT";
    c.data = "sea";
    // A's block comes first, so B's block sits exactly where an over-long read of A would reach.
    return entryBlock(a) + blockB + entryBlock(c);
}

// Searching again one byte past each hit also counts matches that overlap.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Every reader leaves such an entry after its compressed bytes and fails it: l, t, x, e and p
// see the same three entries, and only A.TXT fails its check. (A stored comment whose lengths
// differ stops the run with "Can't read" before anything is written.)
TEST_F(Tuk, StoredEntryWhoseSizesDifferFailsAndTheWalkStaysInStep) {
    writeArchive(craftedStoredBlocks());
    const RunResult l = run({"l", "arc"});
    EXPECT_EQ(l.exitCode, 0) << l.err;
    // The listing pads names to an eight-character column before the extension.
    for (const char* name : {"A       .TXT", "B       .TXT", "C       .TXT"})
        EXPECT_NE(l.out.find(name), std::string::npos) << l.out;
    for (const char* command : {"t", "x", "e", "p"}) {
        SCOPED_TRACE(command);
        // Each command gets its own destination so the files written by x and e do not mix.
        const std::string dest = std::string("out_") + command + "/";
        const bool toFiles = std::string(command) == "x" || std::string(command) == "e";
        const RunResult r = toFiles ? run({command, "arc", dest}) : run({command, "arc"});
        EXPECT_EQ(r.exitCode, 28) << r.err;
        // Exactly one CRC error shows that B.TXT and C.TXT were read as entries of their own.
        EXPECT_EQ(occurrences(r.err, "CRC-error in "), 1u) << r.err;
        EXPECT_NE(r.err.find("A.TXT\r\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Errors found (1)!"), std::string::npos) << r.err;
        if (std::string(command) == "t") {
            EXPECT_NE(r.err.find("CRC ok for B.TXT"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("CRC ok for C.TXT"), std::string::npos) << r.err;
        } else if (std::string(command) == "p") {
            // p writes every entry's data one after another, so all three show up in order.
            EXPECT_NE(r.out.find("hellobeesea"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(readFile(dir / (dest + "a.txt")), "hello");
            EXPECT_EQ(readFile(dir / (dest + "b.txt")), "bee");
            EXPECT_EQ(readFile(dir / (dest + "c.txt")), "sea");
        }
    }
}

TEST_F(Tuk, AFileThatFailsToReadStopsTheRunInsteadOfStoringLess) {
    // Reading the start of /proc/self/mem fails with an I/O error.
    if (!fileExists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
    writeFile(dir / "a.txt", "abc");
    // A good archive is made first, so the test can check that a failed add leaves it unchanged.
    ASSERT_EQ(run({"a", "arc", "a.txt"}).exitCode, 0);
    const std::string before = readFile(dir / "arc.tuk");
    for (const char* method : {"-m4", "-m0"}) {
        const RunResult r = run({"a", method, "arc", "/proc/self/mem"});
        EXPECT_EQ(r.exitCode, 5) << r.err;
        EXPECT_NE(r.err.find("Can't read (/PROC/SELF/MEM)!"), std::string::npos) << r.err;
        // Exit 5 with the archive byte-identical means the failed read stopped the run before
        // anything was rewritten.
        EXPECT_EQ(readFile(dir / "arc.tuk"), before);
    }
}

// An archive with one stored entry F.TXT of 1 January 2000, 12:00:00.
std::string oneEntry(const std::string& name = "F.TXT", const std::string& data = "new data") {
    // The fixed date of 1 January 2000, 12:00:00 is what the overwrite cases compare file dates
    // against.
    FixtureEntry e;
    e.name = name;
    e.data = data;
    e.time = packTime(12, 0, 0);
    e.date = packDate(2000, 1, 1);
    return entryBlock(e);
}

TEST_F(Tuk, OverwriteModesDecideOverExistingFiles) {
    const struct {
        const char* mode;
        int fileYear;  // existing file's date; the entry is from 2000
        const char* answer;
        bool overwritten;
    } cases[] = {
        {"-o0", 2000, "", false},  // same date and time: not newer
        {"-o0", 1999, "", true},   {"-o0", 2001, "", false},   {"-o2", 2001, "y", true},
        {"-o2", 1999, "n", false}, {"-o2", 1999, "\n", false}, {"-o1", 2001, "", true},
    };
    writeArchive(oneEntry());
    for (const auto& c : cases) {
        // The existing file is written again before each case, since an earlier case may have
        // overwritten it.
        writeFile(dir / "f.txt", "old");
        setLocalMtime(dir / "f.txt", c.fileYear, 1, 1, 12, 0, 0);
        // The answer string is fed on standard input to the -o2 prompt; the other modes do not
        // read it.
        const RunResult r = run({"x", c.mode, "arc"}, c.answer);
        const std::string what =
            std::string(c.mode) + " " + std::to_string(c.fileYear) + " " + c.answer;
        ASSERT_EQ(r.exitCode, 0) << what << r.err;
        EXPECT_EQ(readFile(dir / "f.txt"), c.overwritten ? "new data" : "old") << what;
        // A file that is kept produces a "Skipped" line, which starts with a carriage return that
        // overwrites the progress line.
        EXPECT_EQ(r.err.find("\rSkipped F.TXT\r\n") != std::string::npos, !c.overwritten)
            << what << r.err;
        if (std::string(c.mode) == "-o2") {
            EXPECT_NE(r.err.find("Overwrite F.TXT (y/N/all)? "), std::string::npos);
        }
    }
}

TEST_F(Tuk, ExtractsWithPathsIntoTheDestinationAndWithoutPaths) {
    FixtureEntry e;
    e.name = "/DIR/F.TXT";
    e.data = "inside";
    // 0x21 includes the read-only bit. The test checks that no write permission remains after
    // extraction.
    e.attributes = 0x21;  // read-only kept
    e.time = packTime(8, 30, 0);
    e.date = packDate(2010, 6, 15);
    writeArchive(entryBlock(e));

    // The leading slash of "/DIR/F.TXT" does not escape the destination; the file lands under
    // out/.
    RunResult r = run({"x", "arc", "out/"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(dir / "out/dir/f.txt"), "inside");
    EXPECT_NE(r.err.find("CRC ok for out/DIR/F.TXT\r\n"), std::string::npos) << r.err;
    struct stat st;
    ASSERT_EQ(stat((dir / "out/dir/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // The entry's time is checked in local time, and it matches the packed 08:30.
    std::tm t{};
    localtime_r(&st.st_mtime, &t);
    EXPECT_EQ(t.tm_year + 1900, 2010);
    EXPECT_EQ(t.tm_hour, 8);
    EXPECT_EQ(t.tm_min, 30);

    // Without a destination, x writes relative to the working directory.
    r = run({"x", "arc"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(dir / "dir/f.txt"), "inside");

    // e drops the stored directories and writes just f.txt.
    r = run({"e", "arc"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(dir / "f.txt"), "inside");
    EXPECT_NE(r.err.find("CRC ok for F.TXT\r\n"), std::string::npos) << r.err;
}

TEST_F(Tuk, DisplayWritesOnlyTheDataToStandardOutput) {
    const std::string text = compressibleText(70000);  // more than one chunk
    writeFile(dir / "big.txt", text);
    // NUL, 0xFA, CR, LF and 0x1A would all be changed by any text translation, so they prove the
    // data goes out raw under both locales.
    writeFile(dir / "raw.bin", std::string("\x00\xFA\r\n\x1A", 5));
    ASSERT_EQ(run({"a", "arc", "big.txt", "raw.bin"}).exitCode, 0);
    // The big file is confirmed as squeezed, so display goes through the decoder across more than
    // one chunk.
    ASSERT_EQ(archive()[0].method, 4);

    for (const char* locale : {"C", "C.UTF-8"}) {
        RunOptions o;
        o.cwd = dir.path;
        o.locale = locale;
        const RunResult r = runTuk({"p", "arc"}, o);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string data = text + std::string("\x00\xFA\r\n\x1A", 5);
        // Standard output may start with other text, so only its end is compared with the data.
        ASSERT_GE(r.out.size(), data.size());
        EXPECT_EQ(r.out.substr(r.out.size() - data.size()), data) << locale;
        // p reports no per-entry verdict when the data is good.
        EXPECT_EQ(r.err.find("CRC ok"), std::string::npos);
    }
}

TEST_F(Tuk, DisplayIntoAFullDeviceFails) {
    writeArchive(oneEntry());
    RunOptions o;
    o.cwd = dir.path;
    // /dev/full refuses every write. The shell replaces itself with tuk, so the exit code seen is
    // tuk's own.
    const RunResult r = runProgram("/bin/sh", {"-c", "exec \"$0\" p arc >/dev/full", tukPath()}, o);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("Can't write (stdout)!"), std::string::npos) << r.err;
}

// Runs "tuk x -o2 arc" in cwd, interrupts it while it asks about the existing file, then
// answers yes. Returns the exit code and the console text.
RunResult extractInterruptedAtPrompt(const std::string& cwd) {
    RunOptions o;
    o.cwd = cwd;
    // Standard output and the console are captured as one stream, so the prompt can be spotted and
    // the order of lines kept.
    o.merged = true;
    o.signal = SIGINT;
    // SIGINT is sent only once the prompt text has appeared. After a 100 ms pause, "y" is supplied
    // as the answer.
    o.afterConsoleText = "(y/N/all)? ";
    o.afterSignal = [](pid_t) { usleep(100000); };
    o.inputAfterSignal = "y";
    RunResult result = runTuk({"x", "-o2", "arc"}, o);
    // Callers look for messages in err, so the merged stream is copied there.
    result.err = result.out;  // standard output and the console in order
    return result;
}

TEST_F(Tuk, BreakDuringExtractionLeavesNoPartialFile) {
    writeArchive(oneEntry("F.TXT", compressibleText(100000)) + oneEntry("G.TXT", "later"));
    writeFile(dir / "f.txt", "old");
    const RunResult r = extractInterruptedAtPrompt(dir.path);
    // Exit 24 with "^Break pressed!" means the answer given after the break did not resume the
    // extraction.
    EXPECT_EQ(r.exitCode, 24) << r.err;
    EXPECT_NE(r.err.find("^Break pressed!"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("CRC ok"), std::string::npos) << r.err;
    // The new file is dropped unfinished; the one it was to replace stays as it was.
    EXPECT_EQ(readFile(dir / "f.txt"), "old");
    EXPECT_FALSE(fileExists(dir / "g.txt"));
    // Apart from the archive and the original file, nothing may remain, not even an unfinished
    // temporary file.
    auto tree = snapshotTree(dir.path);
    tree.erase("arc.tuk");
    tree.erase("f.txt");
    EXPECT_TRUE(tree.empty()) << tree.begin()->first;
}

TEST_F(Tuk, DamagedEntryIsReportedAndCounted) {
    FixtureEntry bad;
    bad.name = "BAD.TXT";
    bad.data = "damaged";
    bad.crc = 0x12345678;
    writeArchive(entryBlock(bad) + oneEntry("GOOD.TXT", "good"));
    const struct {
        const char* command;
        const char* shown;
    } cases[] = {{"t", "BAD.TXT"}, {"x", "BAD.TXT"}, {"p", "BAD.TXT"}};
    for (const auto& c : cases) {
        const RunResult r = run({c.command, "arc"});
        EXPECT_EQ(r.exitCode, 28) << c.command << r.err;
        EXPECT_NE(r.err.find(std::string("CRC-error in ") + c.shown + "\r\n"), std::string::npos)
            << c.command << r.err;
        EXPECT_NE(r.err.find("Errors found (1)!"), std::string::npos) << r.err;
    }
    // x keeps the file it wrote even though its CRC did not match.
    EXPECT_EQ(readFile(dir / "bad.txt"), "damaged");  // the file stays
    EXPECT_EQ(readFile(dir / "good.txt"), "good");
    // -z1 drops the "CRC ok" lines but still shows errors.
    const RunResult terse = run({"t", "-z1", "arc"});
    EXPECT_EQ(terse.err.find("CRC ok"), std::string::npos);
    EXPECT_NE(terse.err.find("CRC-error in BAD.TXT"), std::string::npos);
}

TEST_F(Tuk, UnknownMethodIsSkippedWithoutAnError) {
    FixtureEntry odd;
    odd.name = "ODD.TXT";
    odd.data = "?????";
    odd.method = 5;
    writeArchive(entryBlock(odd) + oneEntry("NEXT.TXT", "next"));
    for (const char* command : {"x", "t"}) {
        const RunResult r = run({command, "arc"});
        // An unknown method gives exit 0; the entry is skipped and the next one is still
        // extracted.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("Unknown method: 5\n"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fileExists(dir / "odd.txt"));
    EXPECT_EQ(readFile(dir / "next.txt"), "next");
}

TEST_F(Tuk, HostileNamesExtractNowhereOutsideTheDestination) {
    // Seven names that are parent steps, absolute, drive-prefixed or nothing but a directory; each
    // one must be refused.
    const char* names[] = {"../x", "a/../../x", "//etc/x", "C:/x", "C:x", "a/", "/"};
    std::string blocks;
    for (const char* n : names) blocks += oneEntry(n, "evil");
    blocks += oneEntry("SAFE.TXT", "safe");
    writeArchive(blocks);
    // The archive sits one level above work, so "../arc" reaches it while the extraction happens
    // inside work.
    ASSERT_EQ(mkdir((dir / "work").c_str(), 0755), 0);
    const std::string work = dir / "work";
    // Refusals must happen both with and without an explicit destination.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"x", "../arc"},
          std::vector<std::string>{"x", "../arc", "dest/"}}) {
        const RunResult r = run(args, "", work);
        EXPECT_EQ(r.exitCode, 28) << r.err;
        for (const char* n : names)
            EXPECT_NE(r.err.find(std::string("Refusing unsafe name ") + n + "!"), std::string::npos)
                << n << r.err;
        // Each of the seven refusals counts as one error.
        EXPECT_NE(r.err.find("Errors found (7)!"), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(dir / "work/safe.txt"), "safe");
    EXPECT_EQ(readFile(dir / "work/dest/safe.txt"), "safe");
    EXPECT_FALSE(fileExists(dir / "x"));
    EXPECT_FALSE(fileExists(dir / "work/x"));
    EXPECT_FALSE(fileExists("/x"));
    EXPECT_FALSE(fileExists("/etc/x"));
    // With e the names lose their directories, so "../x" and its like become "x" inside work.
    const RunResult e = run({"e", "../arc"}, "", work);
    EXPECT_EQ(e.exitCode, 28) << e.err;           // "a/" and "/" have no file to write
    EXPECT_EQ(readFile(dir / "work/x"), "evil");  // e drops every directory
}

TEST_F(Tuk, DoesNotFollowALinkOutOfTheDestination) {
    ASSERT_EQ(mkdir((dir / "work").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "outside").c_str(), 0755), 0);
    // A directory link inside the destination that points outside, and a file link to a target
    // outside.
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "work/link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside/target").c_str(), (dir / "work/file").c_str()), 0);
    writeArchive(oneEntry("LINK/F.TXT", "evil") + oneEntry("FILE", "evil"));
    // -o1 overwrites without asking, so the existing FILE link would be written through if it were
    // followed.
    const RunResult r = run({"x", "-o1", "../arc"}, "", dir / "work");
    EXPECT_EQ(r.exitCode, 28) << r.err;
    EXPECT_NE(r.err.find("Refusing unsafe name LINK/F.TXT!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Refusing unsafe name FILE!"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir / "outside/f.txt"));
    EXPECT_FALSE(fileExists(dir / "outside/target"));

    // A destination given on the command line may itself be a link: that is the user's choice.
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "work/dest").c_str()), 0);
    writeArchive(oneEntry("SUB/F.TXT", "fine"));
    const RunResult d = run({"x", "../arc", "dest/"}, "", dir / "work");
    EXPECT_EQ(d.exitCode, 0) << d.err;
    // The file arrives in the outside directory, reached through the dest link named on the
    // command line.
    EXPECT_EQ(readFile(dir / "outside/sub/f.txt"), "fine");
}

// ---------------------------------------------------------------------------------------------
// The archive comment.

TEST_F(Tuk, CommentGoesBeforeTheFirstEntryWithLineFeedEnds) {
    writeArchive(oneEntry());
    // CRLF pairs become LF, and 0x1A ends the text, so "ignored" is not stored.
    writeFile(dir / "note.txt", "first line\r\nsecond line\r\n\x1Aignored");
    const RunResult r = run({"c", "arc", "note.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto blocks = archive();
    ASSERT_EQ(blocks.size(), 2u);
    ASSERT_EQ(blocks[0].type, 1);
    const std::string text = "first line\nsecond line\n";
    // The field holds the text length plus 7: 23 characters give 30.
    EXPECT_EQ(blocks[0].textLengthPlus7, text.size() + 7);
    EXPECT_EQ(blocks[0].crc, fixtureCrc(text));
    // Whether 23 bytes get squeezed is up to the adder, so stored bytes are compared only when
    // method 0 was chosen.
    if (blocks[0].method == 0) {
        EXPECT_EQ(blocks[0].data, text);
    }
    EXPECT_EQ(blocks[1].name, "F.TXT");

    const RunResult l = run({"l", "arc"});
    ASSERT_EQ(l.exitCode, 0) << l.err;
    // The listing shows the comment on the console with CRLF line ends and a blank line after it,
    // and keeps it off standard output.
    EXPECT_NE(l.err.find("first line\r\nsecond line\r\n\r\n"), std::string::npos) << l.err;
    EXPECT_EQ(l.out.find("first line"), std::string::npos);
}

TEST_F(Tuk, LongCommentIsCutAndSqueezedAndReadBack) {
    writeArchive(oneEntry());
    const std::string text = compressibleText(10000);
    writeFile(dir / "long.txt", text);
    ASSERT_EQ(run({"c", "arc", "long.txt"}).exitCode, 0);
    const auto blocks = archive();
    ASSERT_EQ(blocks[0].type, 1);
    // 10000 characters are cut to 8192; the length field shows 8192 + 7 and the CRC covers only
    // the kept part.
    EXPECT_EQ(blocks[0].textLengthPlus7, 8192 + 7);
    EXPECT_EQ(blocks[0].method, 4);
    EXPECT_LT(blocks[0].data.size(), 8192u);
    EXPECT_EQ(blocks[0].crc, fixtureCrc(text.substr(0, 8192)));
    const RunResult t = run({"t", "arc"});
    EXPECT_EQ(t.exitCode, 0) << t.err;
    std::string tail;  // the last bytes of the comment as the console shows them
    // Bytes 8100 to 8191 are the last 92 of the cut comment, with LF turned into CRLF as the
    // console prints it.
    for (char c : text.substr(8100, 92))
        tail += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_NE(t.err.find(tail + "\r\n"), std::string::npos);
}

TEST_F(Tuk, CommentFromStandardInputReadsAsText) {
    const std::string noise = randomBytes(300, 3);
    std::string binary;  // incompressible: stored although the method is 4
    // Replacing CR and 0x1A with 'r' makes the bytes come out the same whichever way the input is
    // read.
    for (char c : noise) binary += (c == '\r' || c == '\x1A') ? 'r' : c;
    const struct {
        const char* source;
        std::string input, text;
    } cases[] = {
        {"con", binary, binary},
        {"CON", "one\r\ntwo\rthree\x1Arest", "one\ntwo\rthree"},
    };
    for (const auto& c : cases) {
        writeArchive(oneEntry());
        const RunResult r = run({"c", "arc", c.source}, c.input);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto blocks = archive();
        ASSERT_EQ(blocks[0].type, 1);
        EXPECT_EQ(blocks[0].method, 0);
        EXPECT_EQ(blocks[0].data, c.text);
        EXPECT_EQ(blocks[0].textLengthPlus7, c.text.size() + 7);
    }
}

TEST_F(Tuk, EmptyCommentAndMissingCommentFile) {
    writeArchive(oneEntry());
    writeFile(dir / "empty.txt", "");
    ASSERT_EQ(run({"c", "arc", "empty.txt"}).exitCode, 0);
    // An empty comment still gets a block, with a length field of just 7.
    EXPECT_EQ(archive()[0].textLengthPlus7, 7);
    const RunResult missing = run({"c", "arc", "nothere.txt"});
    EXPECT_EQ(missing.exitCode, 8);
    // Exit 8, and the name appears as typed, not uppercased like entry names.
    EXPECT_NE(missing.err.find("Can't open (nothere.txt)!"), std::string::npos) << missing.err;
    if (fileExists("/proc/self/mem")) {  // opens, but reading it fails
        const std::string before = readFile(dir / "arc.tuk");
        const RunResult unreadable = run({"c", "arc", "/proc/self/mem"});
        // The comment file opens but fails to read: exit 5, with the archive left byte for byte as
        // it was.
        EXPECT_EQ(unreadable.exitCode, 5) << unreadable.err;
        EXPECT_NE(unreadable.err.find("Can't read (/proc/self/mem)!"), std::string::npos)
            << unreadable.err;
        EXPECT_EQ(readFile(dir / "arc.tuk"), before);
    }
}

TEST_F(Tuk, CommentIsCarriedOverByteForByte) {
    writeArchive(oneEntry());
    writeFile(dir / "note.txt", compressibleText(2000));
    ASSERT_EQ(run({"c", "arc", "note.txt"}).exitCode, 0);
    // The raw bytes of the squeezed comment block are kept so later commands can be checked
    // against them.
    const std::string block = archive()[0].raw;
    ASSERT_EQ(archive()[0].method, 4);
    writeFile(dir / "g.txt", "another");
    const struct {
        std::vector<std::string> args;
        std::size_t entries;
    } steps[] = {
        {{"a", "arc", "g.txt"}, 2}, {{"u", "arc", "g.txt"}, 2}, {{"d", "arc", "f.txt"}, 1}};
    for (const auto& s : steps) {
        const RunResult r = run(s.args);
        ASSERT_EQ(r.exitCode, 0) << s.args[0] << r.err;
        const auto blocks = archive();
        // The extra block is the comment, which stays first.
        ASSERT_EQ(blocks.size(), s.entries + 1) << s.args[0];
        EXPECT_EQ(blocks[0].raw, block) << s.args[0];
        // The block after the comment is checked to have a type above 18, unlike the comment's
        // type 1.
        EXPECT_GT(blocks[1].type, 18);
    }
}

TEST_F(Tuk, DamagedOrOddCommentsAreReported) {
    const std::string text = "a comment";
    const struct {
        std::string block;
        int exitCode;
        const char* message;
    } cases[] = {
        {commentBlock(text.size() + 7, text, 0, 0xDEADBEEF), 28, "CRC-error in comment"},
        {commentBlock(text.size() + 7, text, 5, fixtureCrc(text)), 0, "Unknown method: 5\n"},
        {commentBlock(3, text, 0, 0), 30, "Corrupt archive-file"},
        {commentBlock(9000 + 7, text, 4, 0), 30, "Corrupt archive-file"},
    };
    for (const auto& c : cases) {
        writeArchive(c.block + oneEntry());
        const RunResult r = run({"l", "arc"});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.message << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Only runs that get past the comment go on to list F.TXT.
        if (c.exitCode != 30) {
            EXPECT_NE(r.out.find("F       .TXT"), std::string::npos) << r.out;
        }
    }
}

TEST_F(Tuk, StoredCommentLongerThanItsBytesStopsBeforeAnythingIsWritten) {
    const std::string text = "hello";
    // At the very end of the file: reading the claimed 20 bytes stops after the 5 there are.
    const std::string bytes = archiveOf(commentBlock(20 + 7, text, 0, fixtureCrc(text)));
    // Dropping the last byte leaves the five comment bytes at the very end of the file.
    writeFile(dir / "arc.tuk", bytes.substr(0, bytes.size() - 1));
    writeFile(dir / "f.txt", "data");
    // Both a and l stop with exit 5 while reading the comment.
    for (const char* command : {"a", "l"}) {
        const RunResult r = run({command, "arc", "f.txt"});
        EXPECT_EQ(r.exitCode, 5) << command << r.err;
        EXPECT_NE(r.err.find("Can't read (ARC.TUK)!"), std::string::npos) << r.err;
    }
    // The archive is left exactly as written, so the add changed nothing.
    EXPECT_EQ(readFile(dir / "arc.tuk"), bytes.substr(0, bytes.size() - 1));
}

}  // namespace
