// The self-extractor's options: --help, --list, --test and -d DIR, and every other argument
// ignored as before. Programs are made by tuk s from the stub of this build.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    RunResult run(const std::vector<std::string>& args, const std::string& cwd) {
        RunOptions options;
        options.cwd = cwd;
        return runProgram(program, args, options);
    }
};

}  // namespace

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
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"unpack", "--verbose"}, {"-d"}, {"-x", "--", "--lis"}}) {
        SCOPED_TRACE(args.size());
        TempDir cwd;
        RunResult r = run(args, cwd.path);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(filesBelow(cwd.path), (std::vector<std::string>{"one.txt", "sub/two.txt"}));
    }
}
