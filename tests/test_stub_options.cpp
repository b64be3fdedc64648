// The self-extractor's options: --help, --list, --test and -d DIR, and every other argument
// ignored as before; and the static build of the stub where musl is there. Programs are made by
// tuk s from the stub of this build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace {

constexpr std::size_t STUB_LIMIT = 32762;

bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// Sanitizer builds make the stub too large to find an archive behind it.
bool stubUsable() {
    return readFile(xpandPath()).size() <= STUB_LIMIT;
}

// Files below dir (relative paths, sorted by the walk's order), directories left out.
std::vector<std::string> filesBelow(const std::string& dir) {
    std::vector<std::string> found;
    // Each line find prints starts with "./", which substr(2) strips. sort runs under the C
    // locale, so the order is bytewise whatever the caller's locale. A listing that cannot be
    // started yields an empty vector.
    std::FILE* p = popen(("cd '" + dir + "' && find . -type f | LC_ALL=C sort").c_str(), "r");
    if (p == nullptr) return found;
    char line[4096];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        found.push_back(s.substr(2));
    }
    pclose(p);
    return found;
}

struct StubOptions : ::testing::Test {
    TempDir src;
    std::string program;
    void SetUp() override {
        if (!stubUsable())
            GTEST_SKIP() << "the stub of this build is too large to carry an archive";
        writeFile(src / "one.txt", "first file\n");
        writeFile(src / "sub/two.txt", std::string(50000, 'z'));
        RunOptions options;
        options.cwd = src.path;
        ASSERT_EQ(runTuk({"a", "-b", "arc", "one.txt", "sub/two.txt"}, options).exitCode, 0);
        ASSERT_EQ(runTuk({"s", "-b", "arc"}, options).exitCode, 0);
        program = src / "arc.exe";
    }
    // Runs the program from cwd, so anything it extracts lands below that directory.
    RunResult run(const std::vector<std::string>& args, const std::string& cwd) {
        RunOptions options;
        options.cwd = cwd;
        return runProgram(program, args, options);
    }
};

}  // namespace

// Every case runs in a new empty directory and must leave it empty, so none of these options may
// extract. --list shows the entries as ONE.TXT and SUB/TWO.TXT with sizes 11 and 50000, and a -d
// after --list is not acted on. The --test lines go to stderr, so they are checked separately
// after the loop.
TEST_F(StubOptions, HelpListAndTestWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> outHas;
    };
    const Case cases[] = {
        {{"--help"}, 0, {"Usage: ", "--list", "--test", "-d DIR"}},
        {{"--help", "--list"}, 0, {"Usage: "}},
        {{"--list"}, 0, {"        11  ", "  ONE.TXT\n", "     50000  ", "  SUB/TWO.TXT\n"}},
        {{"--test"}, 0, {}},
        {{"--list", "-d", "ignored"}, 0, {"  ONE.TXT\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        TempDir cwd;
        RunResult r = run(c.args, cwd.path);
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        for (const auto& s : c.outHas) EXPECT_TRUE(contains(r.out, s)) << r.out;
        EXPECT_TRUE(filesBelow(cwd.path).empty());
    }
    TempDir cwd;
    RunResult test = run({"--test"}, cwd.path);
    EXPECT_TRUE(contains(test.err, "CRC Ok for ONE.TXT")) << test.err;
    EXPECT_TRUE(contains(test.err, "CRC Ok for SUB/TWO.TXT")) << test.err;
}

// one.txt appears verbatim in the image, so the first match of "first file" is that entry's data.
// --test must name the entry, count exactly one error, exit with 28 and still write nothing.
TEST_F(StubOptions, TestReportsADamagedEntry) {
    std::string image = readFile(program);
    const std::size_t at = image.find("first file");
    ASSERT_NE(at, std::string::npos);
    image[at] = 'F';  // stored: the data changes, the CRC no longer fits
    writeFile(program, image);
    TempDir cwd;
    RunResult r = run({"--test"}, cwd.path);
    EXPECT_EQ(r.exitCode, 28);
    EXPECT_TRUE(contains(r.err, "CRC-error! ONE.TXT")) << r.err;
    EXPECT_TRUE(contains(r.err, "Errors found '1'!")) << r.err;
    EXPECT_TRUE(filesBelow(cwd.path).empty());
}

// Three targets are tried. The first is a relative nested path made below cwd, and the second an
// existing absolute directory. The third is a path under a plain file, which cannot be made and
// must exit with 13 and name the path as given.
TEST_F(StubOptions, TargetDirectoryIsMadeAndFilled) {
    TempDir cwd;
    RunResult r = run({"-d", "out/deeper"}, cwd.path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(filesBelow(cwd.path),
              (std::vector<std::string>{"out/deeper/one.txt", "out/deeper/sub/two.txt"}));
    EXPECT_EQ(readFile(cwd / "out/deeper/one.txt"), "first file\n");
    // An existing directory given by an absolute path.
    TempDir target;
    EXPECT_EQ(run({"-d", target.path}, cwd.path).exitCode, 0);
    EXPECT_EQ(filesBelow(target.path), (std::vector<std::string>{"one.txt", "sub/two.txt"}));
    // A directory that cannot be made.
    writeFile(cwd / "plain", "a file");
    RunResult bad = run({"-d", "plain/x"}, cwd.path);
    EXPECT_EQ(bad.exitCode, 13);
    EXPECT_TRUE(contains(bad.err, "Can't create 'plain/x'!")) << bad.err;
}

TEST_F(StubOptions, OtherArgumentsAreIgnored) {
    // None of these sets an option: an empty list, unknown words, a bare -d with no directory, and
    // a partial --lis after --. Each must extract both files into cwd as if no argument had been
    // given.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"unpack", "--verbose"}, {"-d"}, {"-x", "--", "--lis"}}) {
        // The argument counts 0, 2, 1 and 3 differ, so the count alone identifies the case.
        SCOPED_TRACE(args.size());
        TempDir cwd;
        RunResult r = run(args, cwd.path);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(filesBelow(cwd.path), (std::vector<std::string>{"one.txt", "sub/two.txt"}));
    }
}

// ---- the static stub --------------------------------------------------------------------------

namespace {

// Reads n bytes at offset at as a little-endian unsigned value, shifting in the highest byte
// first: bytes 34 12 with n 2 give 0x1234.
[[maybe_unused]] std::uint64_t little(const std::string& b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// A failed stat is reported as a test failure and yields 0, since st is zeroed first.
time_t mtimeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtime;
}

}  // namespace

// The stub must fit STUB_LIMIT and match the sfx copy in the binary directory byte for byte. It
// must carry no PT_DYNAMIC or PT_INTERP program header and must still start under env -i.
TEST(StubBuild, StaticAgainstMuslWhereItIsThere) {
#ifndef TUK_STATIC_STUB
    GTEST_SKIP() << "musl-gcc was not found: the stub of this build is linked against glibc";
#else
    const std::string image = readFile(xpandPath());
    ASSERT_GT(image.size(), 64u);
    EXPECT_LE(image.size(), STUB_LIMIT);
    EXPECT_EQ(image.substr(0, 32768).find("RWTUK1"), std::string::npos);
    EXPECT_EQ(readFile(std::string(TUK_BIN_DIR) + "/sfx"), image);
    // No program interpreter and no dynamic section: nothing is loaded beside it.
    ASSERT_EQ(image.substr(0, 4),
              "\x7F"
              "ELF");
    // These are the ELF64 header fields e_phoff at 0x20, e_phentsize at 0x36 and e_phnum at 0x38.
    // The end of the table is checked against the file size before any entry is read.
    const std::uint64_t phoff = little(image, 0x20, 8);
    const std::uint64_t phentsize = little(image, 0x36, 2), phnum = little(image, 0x38, 2);
    ASSERT_LE(phoff + phnum * phentsize, image.size());
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::uint64_t type = little(image, phoff + i * phentsize, 4);
        EXPECT_NE(type, 2u) << "PT_DYNAMIC";
        EXPECT_NE(type, 3u) << "PT_INTERP";
    }
    // It runs with an empty environment.
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path;
    // Run bare with no archive behind it, the stub must still start, print its name on stdout and
    // reject the missing archive with exit code 25.
    RunResult r = runProgram("/usr/bin/env", {"-i", xpandPath()}, options);
    EXPECT_EQ(r.exitCode, 25) << r.err;
    EXPECT_TRUE(contains(r.out, "xpand")) << r.out;
    EXPECT_TRUE(contains(r.err, "Unknown type of archive '")) << r.err;
#endif
}

// The static stub reads local time from the zone files itself: the times it restores are the
// ones tuk stored, in summer and in winter, with and without daylight saving time.
TEST(StubBuild, RestoredTimesFollowTheTimeZone) {
    if (!stubUsable()) GTEST_SKIP() << "the stub of this build is too large to carry an archive";
    const time_t SUMMER = 994156200;  // 2001-07-03 10:30:00 UTC
    const time_t WINTER = 980000000;  // 2001-01-20 14:13:20 UTC
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney"}) {
        SCOPED_TRACE(zone);
        // A zone without its file under /usr/share/zoneinfo is skipped rather than failed.
        if (!fileExists(std::string("/usr/share/zoneinfo/") + zone)) continue;
        TempDir src, out;
        writeFile(src / "summer.txt", "s");
        writeFile(src / "winter.txt", "w");
        setMtime(src / "summer.txt", SUMMER);
        setMtime(src / "winter.txt", WINTER);
        RunOptions options;
        options.cwd = src.path;
        options.env = {std::string("TZ=") + zone};
        ASSERT_EQ(runTuk({"a", "-b", "arc", "summer.txt", "winter.txt"}, options).exitCode, 0);
        ASSERT_EQ(runTuk({"s", "-b", "arc"}, options).exitCode, 0);
        // Only cwd changes, so the stub runs under the same TZ that tuk packed with and extracts
        // into out.
        options.cwd = out.path;
        RunResult r = runProgram(src / "arc.exe", {}, options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(mtimeOf(out / "summer.txt"), SUMMER);
        EXPECT_EQ(mtimeOf(out / "winter.txt"), WINTER);
    }
}
