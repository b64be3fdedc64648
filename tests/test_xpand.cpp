// Tests of the self-extractor: the stub's build properties, self-extracting programs written by
// `tuk s` and run in empty directories, and crafted archives with damaged and hostile entries.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "archive/streams.h"
#include "dos/names.h"
#include "frontend/settings.h"
#include "harness.h"
#include "support_codec.h"
#include "support_entryops.h"
#include "support_fault.h"

// The stub's walk and entry handling, compiled into this test as well, so that they also run
// in-process (and under the sanitizers, whose stub is too large to carry an archive).
#include "xpand/sfx_extract.cpp"
#include "xpand/sfx_inspect.cpp"
#include "xpand/sfx_run.cpp"
char* sfxOwnPath;

namespace {

using Bytes = std::string;

constexpr std::size_t STUB_LIMIT = 32762;  // the stub plus the signature fit the scanned 32 KB
constexpr std::size_t SCANNED = 32768;
constexpr time_t FILE_TIME = 981173106;  // 3 Feb 2001, an even number of seconds
const Bytes SIGNATURE = "RWTUK1";

std::string xpandDir() {
    return std::string(TUK_BIN_DIR);
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

[[maybe_unused]] std::string lddOf(const std::string& path) {
    std::string out;
    FILE* p = popen(("ldd '" + path + "' 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
}

// Counts how often needle occurs in hay.
int countOf(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// ---- crafted archives ------------------------------------------------------------------------

std::uint32_t crcOf(const Bytes& data) {
    crc32Init();
    return crc32Update(0, data.data(), static_cast<std::uint32_t>(data.size()));
}

// The header of a stored entry of size bytes (1 Jan 2000 12:00:00, archive attribute).
Bytes entryHeader(const std::string& name, std::uint32_t size, std::uint32_t crc,
                  std::uint8_t method) {
    FixtureEntry e;
    e.name = name;
    e.method = method;
    e.compressedSize = e.originalSize = size;
    e.time = 0x6000;
    e.date = 0x2821;
    e.crc = crc;
    return entryBlock(e);
}

// A stored entry with a correct header sum and CRC unless told otherwise.
Bytes storedEntry(const std::string& name, const Bytes& data, std::uint8_t method = 0,
                  bool badCrc = false) {
    return entryHeader(name, static_cast<std::uint32_t>(data.size()),
                       crcOf(data) ^ (badCrc ? 1u : 0u), method) +
           data;
}

// Writes stub + archive as an executable program.
std::string writeProgram(const std::string& path, const Bytes& archive) {
    writeFile(path, readFile(xpandPath()) + archive);
    chmod(path.c_str(), 0755);
    return path;
}

// Sanitizer builds make the stub too large to find an archive behind it.
bool stubUsable() {
    return readFile(xpandPath()).size() <= STUB_LIMIT;
}
#define SKIP_UNLESS_STUB_USABLE() \
    if (!stubUsable()) GTEST_SKIP() << "the stub of this build is too large to carry an archive"

RunResult runIn(const std::string& exe, const std::string& cwd) {
    RunOptions options;
    options.cwd = cwd;
    return runProgram(exe, {}, options);
}

// ---- the stub ---------------------------------------------------------------------------------

TEST(XpandBuild, StubIsSmallLeanAndFreeOfTheSignature) {
    for (const char* name : {"xpand", "sfx"}) {
        SCOPED_TRACE(name);
        std::string path = xpandDir() + "/" + name;
        Bytes image = readFile(path);
        ASSERT_FALSE(image.empty());
        EXPECT_EQ(image, readFile(xpandPath()));
        EXPECT_EQ(image.substr(0, SCANNED).find(SIGNATURE), std::string::npos);
#ifndef TUK_SANITIZED
        EXPECT_LE(image.size(), STUB_LIMIT);
        std::string ldd = lddOf(path);
        EXPECT_EQ(ldd.find("libstdc++"), std::string::npos) << ldd;
        EXPECT_EQ(ldd.find("libgcc_s"), std::string::npos) << ldd;
#endif
    }
}

TEST(XpandBuild, TukHoldsNoSignatureRunEither) {
    Bytes image = readFile(tukPath());
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.find(SIGNATURE), std::string::npos);
}

TEST(XpandBuild, StubAloneHasNoArchive) {
    SKIP_UNLESS_STUB_USABLE();
    TempDir dir;
    std::string exe = dir / "lone";
    writeFile(exe, readFile(xpandPath()));
    chmod(exe.c_str(), 0755);
    RunResult r = runIn(exe, dir.path);
    EXPECT_EQ(r.exitCode, 25);
    EXPECT_NE(r.err.find("Unknown type of archive '"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("xpand"), std::string::npos) << r.out;  // the banner
}

// ---- programs written by tuk s ---------------------------------------------------------------

struct SourceFile {
    std::string name;  // as added (lower case on disk, upper case in the archive)
    Bytes data;
    int method;  // asked for with -m
    bool readOnly = false;
};

Bytes textOf(const std::string& word, std::size_t size) {
    Bytes text;
    for (int i = 0; text.size() < size; ++i)
        text += word + " line " + std::to_string(i % 97) + " of a compressible text\n";
    return text;
}

std::vector<SourceFile> sourceFiles() {
    Bytes noise(70000, '\0');
    std::uint32_t x = 7;
    for (auto& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    return {{"stored.txt", "stored as it is\n", 0},
            {"text.txt", textOf("first", 100000), 1},  // several 32 KB chunks
            {"sub/deep/two.txt", textOf("second", 40000), 2},
            {"sub/three.txt", textOf("third", 5000), 3},
            {"ro.txt", textOf("fourth", 3000), 4, true},
            {"sub/deep/noise.bin", noise, 4},  // does not pay: stored
            {"sub/empty.dat", "", 4}};
}

// Method bytes of the entries of an archive, in order.
std::vector<int> methodsOf(const Bytes& archive) {
    std::vector<int> methods;
    std::size_t at = 8;
    while (at < archive.size() && archive[at] != '\0') {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(archive[i]); };
        std::size_t length = byte(at);
        std::uint32_t compressed = byte(at + 3) | byte(at + 4) << 8 | byte(at + 5) << 16 |
                                   static_cast<std::uint32_t>(byte(at + 6)) << 24;
        methods.push_back(byte(at + 2));
        at += 2 + length + compressed;
    }
    return methods;
}

// Builds arc.tuk in dir from sourceFiles(), each file with its method; all five methods occur.
void buildArchive(const TempDir& dir) {
    std::vector<SourceFile> files = sourceFiles();
    RunOptions in;
    in.cwd = dir.path;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string path = dir / files[i].name;
        writeFile(path, files[i].data);
        setMtime(path, FILE_TIME + 2 * static_cast<time_t>(i));
        if (files[i].readOnly) chmod(path.c_str(), 0444);
        RunResult r =
            runTuk({"a", "-m" + std::to_string(files[i].method), "arc", files[i].name}, in);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    // The incompressible file falls back to storing; the empty one keeps its method.
    EXPECT_EQ(methodsOf(readFile(dir / "arc.tuk")), (std::vector<int>{0, 1, 2, 3, 4, 0, 4}));
}

void expectExtracted(const std::string& root) {
    std::vector<SourceFile> files = sourceFiles();
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string path = root + "/" + files[i].name;
        SCOPED_TRACE(path);
        EXPECT_TRUE(readFile(path) == files[i].data);
        struct stat st = statOf(path);
        EXPECT_EQ(st.st_mtime, FILE_TIME + 2 * static_cast<time_t>(i));
        EXPECT_EQ((st.st_mode & 0200) == 0, files[i].readOnly);
    }
}

// A copy of tuk in a directory of its own with the stubs beside it: the real stub, or, where
// this build's stub is too large to carry an archive, a small stand-in (tuk copies it all the
// same, so everything but running the program can still be tested).
struct ToolDir {
    TempDir bin;
    std::string tuk = bin / "tuk";
    std::string stub;
    explicit ToolDir(bool withStubs = true) {
        writeFile(tuk, readFile(tukPath()));
        chmod(tuk.c_str(), 0755);
        stub = stubUsable() ? readFile(xpandPath()) : Bytes(4000, 'S');
        if (withStubs) {
            writeFile(bin / "sfx", stub);
            writeFile(bin / "xpand", stub);
        }
    }
    RunResult run(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& input = "") const {
        RunOptions in;
        in.cwd = cwd;
        in.input = input;
        return runProgram(tuk, args, in);
    }
};

class SelfExtractor : public ::testing::Test {
   protected:
    static TempDir* dir;
    static ToolDir* tools;
    static std::string exe;  // ARC.EXE written by tuk s
    static void SetUpTestSuite() {
        dir = new TempDir;
        tools = new ToolDir;
        buildArchive(*dir);
        RunResult r = tools->run({"s", "arc"}, dir->path);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        exe = *dir / "arc.exe";
    }
    static void TearDownTestSuite() {
        for (const auto& f : sourceFiles())
            if (f.readOnly) chmod((*dir / f.name).c_str(), 0644);
        delete tools;
        delete dir;
    }
};
TempDir* SelfExtractor::dir;
ToolDir* SelfExtractor::tools;
std::string SelfExtractor::exe;

TEST_F(SelfExtractor, ProgramIsStubThenArchiveWithTheArchivesFileInfo) {
    Bytes archive = readFile(*dir / "arc.tuk");
    EXPECT_TRUE(readFile(exe) == tools->stub + archive);
    struct stat st = statOf(exe);
    struct stat arc = statOf(*dir / "arc.tuk");
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
    EXPECT_LE(st.st_mtime, arc.st_mtime);
    EXPECT_GE(st.st_mtime, arc.st_mtime - 1);  // DOS times have two-second steps

    // -z2 takes the xpand stub: the same program here.
    TempDir other;
    writeFile(other / "arc.tuk", archive);
    RunResult r = tools->run({"s", "-z2", "arc"}, other.path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(readFile(other / "arc.exe") == readFile(exe));
}

TEST_F(SelfExtractor, RecreatesEveryEntryThenSkipsThemOnASecondRun) {
    SKIP_UNLESS_STUB_USABLE();
    TempDir run;
    std::string copy = run / "prog";
    writeFile(copy, readFile(exe));
    chmod(copy.c_str(), 0755);
    RunOptions in;
    in.cwd = run.path;
    RunResult r = runProgram(copy, {"ignored", "-x"}, in);  // arguments change nothing
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectExtracted(run.path);
    EXPECT_EQ(countOf(r.err, "\rCRC Ok for "), 7) << r.err;
    EXPECT_NE(r.err.find("Unsqueezing SUB/DEEP/NOISE.BIN"), std::string::npos) << r.err;
    EXPECT_EQ(countOf(r.out, "\n"), 1) << r.out;  // only the banner on standard output

    RunResult again = runIn(copy, run.path);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(countOf(again.err, "\rSkipped "), 7) << again.err;
    EXPECT_NE(again.err.find("\rSkipped SUB/EMPTY.DAT\r\n"), std::string::npos) << again.err;
    expectExtracted(run.path);
    for (const auto& f : sourceFiles())
        if (f.readOnly) chmod((run / f.name).c_str(), 0644);
}

TEST_F(SelfExtractor, TukReadsTheProgramAsAnArchive) {
    TempDir run;
    writeFile(run / "arc.exe", readFile(exe));
    RunResult list = tools->run({"l", "arc.exe"}, run.path);
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("NOISE   .BIN      70000"), std::string::npos) << list.out;
    EXPECT_EQ(tools->run({"t", "arc.exe"}, run.path).exitCode, 0);
    RunResult x = tools->run({"x", "arc.exe"}, run.path);
    EXPECT_EQ(x.exitCode, 0) << x.err;
    expectExtracted(run.path);
    for (const auto& f : sourceFiles())
        if (f.readOnly) chmod((run / f.name).c_str(), 0644);
}

TEST_F(SelfExtractor, ChangingAProgramIsRefused) {
    TempDir run;
    writeFile(run / "arc.exe", readFile(exe));
    writeFile(run / "f.txt", "new");
    for (std::vector<std::string> args : {std::vector<std::string>{"a", "arc.exe", "f.txt"},
                                          {"s", "arc.exe"},
                                          {"d", "arc.exe", "f.txt"}}) {
        RunResult r = tools->run(args, run.path);
        EXPECT_EQ(r.exitCode, 26) << args[0] << r.err;
        EXPECT_TRUE(readFile(run / "arc.exe") == readFile(exe));
    }
}

TEST_F(SelfExtractor, ExistingOutputIsOverwrittenOnlyWhenConfirmed) {
    TempDir run;
    writeFile(run / "arc.tuk", readFile(*dir / "arc.tuk"));
    writeFile(run / "arc.exe", "old");
    RunResult no = tools->run({"s", "arc"}, run.path, "n");
    EXPECT_EQ(no.exitCode, 24);
    EXPECT_NE(no.err.find("Overwrite "), std::string::npos) << no.err;
    EXPECT_NE(no.err.find("Terminated by user!"), std::string::npos) << no.err;
    EXPECT_EQ(readFile(run / "arc.exe"), "old");
    RunResult yes = tools->run({"s", "arc"}, run.path, "y");
    EXPECT_EQ(yes.exitCode, 0) << yes.err;
    EXPECT_TRUE(readFile(run / "arc.exe") == readFile(exe));
}

TEST_F(SelfExtractor, WriteFailuresEndWithCode4) {
    // tuk s: the incomplete program is removed, since it could not find its archive.
    TempDir run;
    writeFile(run / "arc.tuk", readFile(*dir / "arc.tuk"));
    RunOptions limited;
    limited.cwd = run.path;
    limited.fileSizeLimit = static_cast<long long>(tools->stub.size()) + 100;
    RunResult s = runProgram(tools->tuk, {"s", "arc"}, limited);
    EXPECT_EQ(s.exitCode, 4) << s.err;
    EXPECT_NE(s.err.find("Can't write (ARC.EXE)!"), std::string::npos) << s.err;
    EXPECT_FALSE(fileExists(run / "arc.exe"));

    // The program itself, on a file larger than the limit.
    if (!stubUsable()) return;
    TempDir out;
    std::string copy = out / "prog";
    writeFile(copy, readFile(exe));
    chmod(copy.c_str(), 0755);
    limited.cwd = out.path;
    limited.fileSizeLimit = 50000;  // text.txt has 100000 bytes
    RunResult x = runProgram(copy, {}, limited);
    EXPECT_EQ(x.exitCode, 4) << x.err;
    EXPECT_NE(x.err.find("Can't write 'TEXT.TXT'!"), std::string::npos) << x.err;
}

TEST_F(SelfExtractor, StubIsTakenFromBesideTuk) {
    ToolDir bare(false);
    TempDir run;
    writeFile(run / "arc.tuk", readFile(*dir / "arc.tuk"));
    RunResult r = bare.run({"s", "arc"}, run.path);
    EXPECT_EQ(r.exitCode, 9);
    EXPECT_NE(r.err.find("Can't open (" + bare.bin.path), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(run / "arc.exe"));
    // Only the xpand stub: s needs -z2. Upper-case names on disk are found too.
    writeFile(bare.bin / "XPAND", "stub");
    EXPECT_EQ(bare.run({"s", "arc"}, run.path).exitCode, 9);
    EXPECT_EQ(bare.run({"s", "-z2", "arc"}, run.path).exitCode, 0);
    EXPECT_EQ(readFile(run / "arc.exe"), "stub" + readFile(run / "arc.tuk"));
    // A stub too long for its archive to be found behind it is refused.
    struct Case {
        std::size_t size;
        int code;
    };
    for (Case c : {Case{STUB_LIMIT, 0}, Case{STUB_LIMIT + 1, 9}}) {
        writeFile(bare.bin / "sfx", Bytes(c.size, 'S'));
        std::remove((run / "arc.exe").c_str());
        RunResult s = bare.run({"s", "arc"}, run.path);
        EXPECT_EQ(s.exitCode, c.code) << c.size << s.err;
        EXPECT_EQ(fileExists(run / "arc.exe"), c.code == 0) << c.size;
    }
}

TEST(SelfExtractorDamage, CommentUnknownMethodAndBadCrcDoNotStopTheRun) {
    SKIP_UNLESS_STUB_USABLE();
    TempDir dir;
    Bytes comment;
    for (int i = 0; i < 100; ++i) comment += "a comment line that squeezes well\n";
    writeFile(dir / "note.txt", comment);
    writeFile(dir / "good.txt", "good\n");
    RunOptions in;
    in.cwd = dir.path;
    ASSERT_EQ(runTuk({"a", "arc", "good.txt"}, in).exitCode, 0);
    ASSERT_EQ(runTuk({"c", "arc", "note.txt"}, in).exitCode, 0);
    Bytes archive = readFile(dir / "arc.tuk");
    ASSERT_EQ(archive[8], '\x01');
    std::size_t stored =
        static_cast<unsigned char>(archive[11]) | static_cast<unsigned char>(archive[12]) << 8;
    ASSERT_LT(stored + 7, comment.size());  // the comment is squeezed
    // Entries after the comment: method 5, a wrong CRC, then a good one again.
    archive.pop_back();  // the end byte
    archive += storedEntry("M5.TXT", "method five", 0x15);
    archive += storedEntry("BAD.TXT", "bad crc", 0, true);
    archive += storedEntry("LAST.TXT", "last");
    archive += '\0';
    std::string exe = writeProgram(dir / "prog", archive);
    TempDir run;
    RunResult r = runIn(exe, run.path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countOf(r.err, "Unknown method!\n"), 1) << r.err;
    EXPECT_NE(r.err.find("\rCRC-error! "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("comment line"), std::string::npos);
    EXPECT_EQ(readFile(run / "good.txt"), "good\n");
    EXPECT_EQ(readFile(run / "bad.txt"), "bad crc");  // kept, as tuk does
    EXPECT_FALSE(fileExists(run / "m5.txt"));
    EXPECT_EQ(readFile(run / "last.txt"), "last");
}

// A stored entry whose original size claims more than its stored bytes (here: the next entry
// too, with the CRC of all of them) is extracted from its stored bytes and fails its check; the
// next entry is still extracted.
TEST(SelfExtractorDamage, StoredEntryWhoseSizesDifferStaysInStep) {
    SKIP_UNLESS_STUB_USABLE();
    const Bytes next = storedEntry("B.TXT", "bee");
    Bytes first =
        entryHeader("A.TXT", 5 + static_cast<std::uint32_t>(next.size()), crcOf("hello" + next), 0);
    // entryHeader gives both sizes the same value: the compressed size becomes the 5 bytes.
    first[3] = 5;
    first[4] = first[5] = first[6] = 0;
    unsigned sum = 0;
    for (std::size_t i = 2; i < first.size(); ++i) sum += static_cast<unsigned char>(first[i]);
    first[1] = static_cast<char>(sum & 0xFF);
    TempDir dir, run;
    std::string exe = writeProgram(dir / "prog", archiveOf(first + "hello" + next));
    RunResult r = runIn(exe, run.path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countOf(r.err, "\rCRC-error! "), 1) << r.err;
    EXPECT_EQ(readFile(run / "a.txt"), "hello");
    EXPECT_EQ(readFile(run / "b.txt"), "bee");
}

TEST(SelfExtractorDamage, FatalConditionsEndWithTheirCodes) {
    SKIP_UNLESS_STUB_USABLE();
    Bytes entry = storedEntry("F.TXT", "data");
    Bytes badSum = entry;
    badSum[1] = static_cast<char>(badSum[1] + 1);
    Bytes badSize = storedEntry("F.TXT", "data");
    badSize[3] = 5;  // compressed 5 > original 4
    badSize[1] = static_cast<char>(badSize[1] + 1);
    struct Case {
        Bytes archive;
        int code;
        const char* err;
    };
    for (const Case& c : {Case{archiveOf(entry, 1), 27, "\nKnows only MS-DOS!\n!\n"},
                          Case{archiveOf(badSum), 19, "\nHeader sum error!\n"},
                          Case{archiveOf(badSize), 20, "Header corrupted"},
                          Case{"RWTUK", 25, "Unknown type of archive '"}}) {
        TempDir dir;
        std::string exe = writeProgram(dir / "prog", c.archive);
        RunResult r = runIn(exe, dir.path);
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(dir / "f.txt"));
    }
}

TEST(SelfExtractorDamage, ArchiveCutShort) {
    SKIP_UNLESS_STUB_USABLE();
    TempDir dir;
    Bytes archive = archiveOf(storedEntry("ONE.TXT", "one") + storedEntry("TWO.TXT", "two"));
    archive.resize(archive.size() - 4);  // the second entry loses its data and the end byte
    std::string exe = writeProgram(dir / "prog", archive);
    TempDir run;
    RunResult r = runIn(exe, run.path);
    EXPECT_EQ(r.exitCode, 5) << r.err;  // its stored data cannot be read
    EXPECT_EQ(readFile(run / "one.txt"), "one");
    Bytes headerCut = archiveOf(storedEntry("ONE.TXT", "one"));
    headerCut.pop_back();
    headerCut += Bytes("\x20\x00", 2);  // a header cut after its sum byte: the end
    exe = writeProgram(dir / "prog2", headerCut);
    TempDir run2;
    RunResult r2 = runIn(exe, run2.path);
    EXPECT_EQ(r2.exitCode, 0) << r2.err;
    EXPECT_EQ(readFile(run2 / "one.txt"), "one");
}

TEST(SelfExtractorSafety, HostileNamesStayInsideTheCurrentDirectory) {
    SKIP_UNLESS_STUB_USABLE();
    TempDir top;  // top/run is the current directory; nothing may appear in top or elsewhere
    std::string run = top / "run";
    std::string outside = top / "outside";
    ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    writeFile(outside + "/victim", "untouched");
    ASSERT_EQ(symlink(outside.c_str(), (run + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (run + "/victim").c_str()), 0);
    struct Case {
        const char* stored;
        const char* landsAt;  // below run, or nullptr when refused
    };
    const Case cases[] = {{"../x1", nullptr},    {"a/../../x2", nullptr}, {"..\\x3", nullptr},
                          {"/abs/x4", "abs/x4"}, {"\\\\x5", "x5"},        {"C:/x6", "x6"},
                          {"C:C:/x7", "x7"},     {"/C:\\../x8", nullptr}, {"link/x9", nullptr},
                          {"VICTIM", nullptr},   {"ok/x10", "ok/x10"}};
    Bytes blocks;
    for (const Case& c : cases) blocks += storedEntry(c.stored, c.stored);
    std::string exe = writeProgram(top / "prog", archiveOf(blocks));
    RunResult r = runIn(exe, run);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        if (c.landsAt != nullptr) {
            EXPECT_EQ(readFile(run + "/" + c.landsAt), c.stored);
        } else {
            EXPECT_NE(r.err.find("Refusing unsafe name"), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(countOf(r.err, "eXtract: Refusing unsafe name "), 6) << r.err;
    EXPECT_EQ(readFile(outside + "/victim"), "untouched");
    for (const char* n : {"/x1", "/x2", "/x3", "/x8", "/x9"}) {
        EXPECT_FALSE(fileExists(top.path + n)) << n;
        EXPECT_FALSE(fileExists(outside + n)) << n;
    }
    EXPECT_FALSE(fileExists("/abs/x4"));
}

TEST(SelfExtractorInProcess, WalksSpecialCommentSqueezedDamagedAndHostileBlocks) {
    TempDir top;
    std::string run = top / "run";
    ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
    ASSERT_EQ(symlink(top.path.c_str(), (run + "/up").c_str()), 0);
    Bytes text;
    for (int i = 0; i < 3000; ++i) text += "squeezed line " + std::to_string(i % 50) + "\n";
    SqueezeResult packed = squeezeMemory(std::vector<std::uint8_t>(text.begin(), text.end()), 4);
    ASSERT_FALSE(packed.failed);
    Bytes stream(packed.stream.begin(), packed.stream.end());
    Bytes squeezed;
    {
        Bytes h =
            entryHeader("DIR\\PACKED.TXT", static_cast<std::uint32_t>(text.size()), packed.crc, 4);
        // entryHeader writes equal sizes; put the compressed size in and fix the sum.
        Bytes size;
        size += le32(static_cast<std::uint32_t>(stream.size()));
        h.replace(3, 4, size);
        unsigned sum = 0;
        for (std::size_t i = 2; i < h.size(); ++i) sum += static_cast<unsigned char>(h[i]);
        h[1] = static_cast<char>(sum & 0xFF);
        squeezed = h + stream;
    }
    Bytes comment("\x01", 1);
    comment += le16(5 + 7);
    comment += le16(5);
    comment += '\0';
    comment += le32(crcOf("hello"));
    comment += "hello";
    Bytes blocks = Bytes("\x05\x03\x00xyz", 6) + comment + squeezed + storedEntry("../x1", "no") +
                   storedEntry("UP/x2", "no") + storedEntry("M5.TXT", "no", 0x15) +
                   storedEntry("BAD.TXT", "bad", 0, true) + storedEntry("C:\\LAST.TXT", "last");
    std::string program = top / "prog";
    writeFile(program, Bytes(300, 'M') + archiveOf(blocks));

    EXPECT_EXIT(
        {
            if (chdir(run.c_str()) != 0) std::exit(99);
            dosForgetNameCache();
            crc32Init();
            pathSep = '/';
            foreignSep = '\\';
            sfxOwnPath = program.data();
            sfxRun();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "Refusing unsafe name \\.\\./x1");
    EXPECT_TRUE(readFile(run + "/dir/packed.txt") == text);
    EXPECT_EQ(readFile(run + "/bad.txt"), "bad");
    EXPECT_EQ(readFile(run + "/last.txt"), "last");
    EXPECT_FALSE(fileExists(run + "/m5.txt"));
    EXPECT_FALSE(fileExists(top / "x1"));
    EXPECT_FALSE(fileExists(top / "x2"));
}

// ---- interruption ----------------------------------------------------------------------------

TEST(SelfExtractorBreak, InterruptDuringALongEntryLeavesNoPartialFile) {
    SKIP_UNLESS_STUB_USABLE();
    TempDir dir;
    // A stored entry big enough that copying it takes a while; its CRC does not matter.
    const std::uint32_t big = 128u << 20;
    std::string exe = dir / "prog";
    {
        FILE* f = std::fopen(exe.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        Bytes head = readFile(xpandPath()) + SIGNATURE + Bytes("\x00\x03", 2) +
                     entryHeader("BIG.BIN", big, 0, 0);
        std::fwrite(head.data(), 1, head.size(), f);
        Bytes chunk(1u << 20, 'z');
        for (std::uint32_t done = 0; done < big; done += chunk.size())
            std::fwrite(chunk.data(), 1, chunk.size(), f);
        std::fclose(f);
        chmod(exe.c_str(), 0755);
    }
    std::string run = dir / "run";
    ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
    std::string output = run + "/big.bin";

    // The signal is sent as soon as the output file (under whatever name) appears. Should the
    // copy still have finished first (a heavily loaded machine), the run ends 0 and proves
    // nothing: try again.
    auto written = [&] {
        DIR* d = opendir(run.c_str());
        int entries = 0;
        while (d != nullptr && readdir(d) != nullptr) ++entries;
        if (d != nullptr) closedir(d);
        return entries > 2;  // more than "." and ".."
    };
    RunResult r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::remove(output.c_str());
        RunOptions o;
        o.cwd = run;
        o.signal = SIGINT;
        o.when = written;
        r = runProgram(exe, {}, o);
        ASSERT_TRUE(r.signalSent);
        ASSERT_LT(r.exitCode, 128);
        if (r.exitCode != 0) break;
    }
    EXPECT_EQ(r.exitCode, 24) << r.err;
    EXPECT_FALSE(written());
}

}  // namespace
