// tuk in scripts: the long options and "--", the quiet mode (checked with a terminal present),
// p in quiet mode byte for byte, and the machine-readable listings parsed back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "support_entryops.h"

namespace {

using Bytes = std::string;

RunOptions in(const std::string& cwd, const std::string& locale = "C") {
    RunOptions options;
    options.cwd = cwd;
    options.locale = locale;
    return options;
}

bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// ---- crafted archives ------------------------------------------------------------------------

// A stored entry with the given DOS time, date and attributes.
Bytes storedEntry(const Bytes& name, const Bytes& data, std::uint16_t time, std::uint16_t date,
                  std::uint8_t attributes) {
    FixtureEntry e;
    e.name = name;
    e.data = data;
    e.time = time;
    e.date = date;
    e.attributes = attributes;
    return entryBlock(e);
}

// A stored comment block.
Bytes commentBlock(const Bytes& text) {
    return storedCommentBlock(text);
}

// ---- a child with a terminal -------------------------------------------------------------------

// Runs tuk in a new session whose controlling terminal is a fresh pseudo-terminal, with standard
// output and standard error going to pipes, so that only console text can reach the terminal.
RunResult runWithTerminal(const std::vector<std::string>& args, const std::string& cwd) {
    RunOptions o;
    o.cwd = cwd;
    o.terminal = true;
    return runTuk(args, o);
}

// ---- machine listings --------------------------------------------------------------------------

// Splits text into lines (without their line feeds).
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// One TSV record, split at its tabs, each field unescaped. Fails the test on a bad escape.
std::vector<std::string> tsvFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\') {
            char e = i + 1 < line.size() ? line[++i] : '?';
            const char* from = "tnr\\";
            const char* to = "\t\n\r\\";
            const char* at = std::strchr(from, e);
            EXPECT_TRUE(at != nullptr && e != '\0') << line;
            fields.back() += at ? to[at - from] : '?';
        } else {
            EXPECT_FALSE(c == '\r' || c == '\n') << line;
            fields.back() += c;
        }
    }
    return fields;
}

// Three entries whose names need escaping or are not ASCII, and a comment of two lines.
// CP437 0x82 is U+00E9 (e acute), 0xE1 is U+00DF (sharp s).
const Bytes CAFE = "DIR\\CAF\x82.TXT";
const Bytes ODD = "TAB\tNL\nBS\\Q\".TXT";
const Bytes PLAIN = "PLAIN";
const std::string CAFE_UTF8 = "DIR/CAF\xC3\xA9.TXT";
const std::string ODD_UTF8 = "TAB\tNL\nBS/Q\".TXT";  // a stored '\' reads as the separator
const std::string COMMENT = "Two lines,\n\"quoted\" and tab\there.";

Bytes listedArchive() {
    return archiveOf(commentBlock(COMMENT) +
                     storedEntry(CAFE, "caf\xE9\n", 0x7A3C, 0x1A22, 0x21) +  // 15:17:56, 1993-01-02
                     storedEntry(ODD, "", 0x0000, 0x0021, 0x06) +            // 1980-01-01 00:00
                     storedEntry(PLAIN, "12345678", 0xBF7D, 0xFF9F, 0x00));  // 2107-12-31 23:59:58
}

struct ListedEntry {
    std::string name, size, compressed, method, crc, modified, attributes;
};

std::vector<ListedEntry> expectedEntries() {
    return {
        {CAFE_UTF8, "5", "5", "0", "", "1993-01-02T15:17:56", "AR"},
        {ODD_UTF8, "0", "0", "0", "00000000", "1980-01-01T00:00:00", "SH"},
        {PLAIN, "8", "8", "0", "", "2107-12-31T23:59:58", ""},
    };
}

}  // namespace

// ---- long options ------------------------------------------------------------------------------

TEST(LongOptions, HelpVersionAndBadOptions) {
    TempDir dir;
    writeFile(dir / "arc.tuk", archiveOf(storedEntry("A.TXT", "abc", 0, 0x21, 0x20)));
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string outHas;  // empty: standard output stays empty
        std::string errHas;  // empty: standard error stays empty
    };
    const Case cases[] = {
        {{"--help"}, 0, "\n --quiet, -b\t", ""},
        {{"--version"}, 0, "tuk 1.0 (", ""},
        {{"l", "arc", "--help"}, 0, "Syntax: tuk command", ""},  // wherever it stands
        {{"--version", "q"}, 0, "tuk 1.0 (", ""},
        {{"--bogus", "l", "arc"}, 22, "", "Unknown/illegal switch (--bogus)!"},
        {{"l", "--list=xml", "arc"}, 22, "", "Unknown/illegal switch (--list=xml)!"},
        {{"t", "--list=tsv", "arc"}, 22, "", "Unknown/illegal switch (--list (l and v only))!"},
        // A bad command line in quiet mode: the usage text on standard error.
        {{"--quiet", "q", "arc"}, 1, "", "Syntax: tuk command"},
        // Behind "--" a long option is a name like any other.
        {{"l", "--quiet", "arc", "--", "--help"}, 0, "No match found!", ""},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        RunResult r = runTuk(c.args, in(dir.path));
        EXPECT_EQ(r.exitCode, c.code);
        if (c.outHas.empty())
            EXPECT_EQ(r.out, "");
        else
            EXPECT_TRUE(contains(r.out, c.outHas)) << r.out;
        if (c.errHas.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_TRUE(contains(r.err, c.errHas)) << r.err;
    }
    // --help shows the whole usage text first, as tuk alone does (there with exit code 1).
    RunResult help = runTuk({"--help"}, in(dir.path));
    RunResult alone = runTuk({}, in(dir.path));
    EXPECT_EQ(alone.exitCode, 1);
    const std::string usage = alone.out.substr(alone.out.find('\n') + 1);
    EXPECT_EQ(help.out.substr(0, usage.size()), usage);
}

TEST(LongOptions, DoubleDashMakesEveryLaterArgumentAName) {
    TempDir dir;
    writeFile(dir / "-odd.txt", "odd\n");
    writeFile(dir / "-s", "dash s\n");
    writeFile(dir / "plain.txt", "plain\n");
    // Without "--" the names are switches: -odd.txt holds no switch o argument d.
    EXPECT_EQ(runTuk({"a", "arc", "-odd.txt"}, in(dir.path)).exitCode, 22);
    RunResult add = runTuk({"a", "arc", "--", "-odd.txt", "-s", "plain.txt"}, in(dir.path));
    ASSERT_EQ(add.exitCode, 0) << add.err;
    RunResult list = runTuk({"l", "--list=tsv", "arc"}, in(dir.path));
    EXPECT_TRUE(contains(list.out,
                         "\n"
                         "entry\t-ODD.TXT\t"))
        << list.out;
    EXPECT_TRUE(contains(list.out,
                         "\n"
                         "entry\t-S\t"))
        << list.out;
    EXPECT_TRUE(contains(list.out,
                         "\n"
                         "entry\tPLAIN.TXT\t"))
        << list.out;
    // Switches before "--" still count; names behind it select entries.
    RunResult p = runTuk({"p", "-b", "arc", "--", "-s"}, in(dir.path));
    EXPECT_EQ(p.exitCode, 0) << p.err;
    EXPECT_EQ(p.out, "dash s\n");
    // The archive spec itself may follow "--".
    ASSERT_EQ(std::rename((dir / "arc.tuk").c_str(), (dir / "-arc.tuk").c_str()), 0);
    RunResult odd = runTuk({"p", "--quiet", "--", "-arc", "-odd.txt"}, in(dir.path));
    EXPECT_EQ(odd.exitCode, 0) << odd.err;
    EXPECT_EQ(odd.out, "odd\n");
    // c takes the first name as its comment source, also behind "--".
    writeFile(dir / "-note", "a note\n");
    RunResult c = runTuk({"c", "--quiet", "--", "-arc", "-note"}, in(dir.path));
    EXPECT_EQ(c.exitCode, 0) << c.err;
    RunResult json = runTuk({"l", "--list=json", "--", "-arc"}, in(dir.path));
    EXPECT_TRUE(contains(json.out, "{\"type\":\"comment\",\"text\":\"a note\\n\"}\n")) << json.out;
}

// ---- quiet mode --------------------------------------------------------------------------------

TEST(QuietMode, NothingReachesTheTerminal) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 37) + " of some text\n";
    writeFile(dir / "docs/one.txt", text);
    writeFile(dir / "docs/two.txt", text.substr(0, 5000));
    writeFile(dir / "note", "The comment.\n");

    // The same commands without quiet mode do reach the terminal: the check below can see it.
    RunResult loud = runWithTerminal({"a", "loud", "docs/one.txt"}, dir.path);
    ASSERT_EQ(loud.exitCode, 0) << loud.err;
    EXPECT_TRUE(contains(loud.terminal, "squeezed from")) << loud.terminal;
    EXPECT_TRUE(contains(loud.out, "Adding files to LOUD.TUK.")) << loud.out;

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;  // exact standard output
        std::string err;  // exact standard error
    };
    const Case cases[] = {
        {{"a", "--quiet", "arc", "-s", "docs/*.*"}, 0, "", ""},
        {{"c", "--quiet", "arc", "note"}, 0, "", ""},
        {{"t", "-b", "arc"}, 0, "", ""},
        {{"t", "-z01", "--quiet", "arc"}, 0, "", ""},
        {{"x", "--quiet", "arc", "out/"}, 0, "", ""},
        // Extracting again skips both files (they are not older): warnings and exit code 6.
        {{"l", "--quiet", "arc", "nothing"}, 0, "No match found!\n", ""},
        {{"u", "-bsz0", "arc", "docs/*.*"}, 0, "", ""},
        {{"d", "--quiet", "arc", "docs/two.txt"}, 0, "", ""},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        RunResult r = runWithTerminal(c.args, dir.path);
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        EXPECT_EQ(r.terminal, "");
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // Extracting again skips the file left (it is not older): a warning and exit code 6.
    RunResult again = runWithTerminal({"x", "--quiet", "arc", "out/"}, dir.path);
    EXPECT_EQ(again.exitCode, 6);
    EXPECT_EQ(again.terminal, "");
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "Skipped DOCS/ONE.TXT\n");
    // A missing file for a: a file left out, so the warning and then "Errors found" (28).
    RunResult missing = runWithTerminal({"a", "--quiet", "arc", "absent.txt"}, dir.path);
    EXPECT_EQ(missing.exitCode, 28);
    EXPECT_EQ(missing.terminal, "");
    EXPECT_TRUE(contains(missing.err, "ABSENT.TXT")) << missing.err;
    // A damaged entry: the CRC error on standard error, then "Errors found" with code 28.
    Bytes bad = archiveOf(storedEntry("A.TXT", "abc", 0, 0x21, 0x20));
    bad[bad.size() - 2] = 'X';
    writeFile(dir / "bad.tuk", bad);
    RunResult damaged = runWithTerminal({"t", "--quiet", "bad"}, dir.path);
    EXPECT_EQ(damaged.exitCode, 28);
    EXPECT_EQ(damaged.terminal, "");
    EXPECT_EQ(damaged.err, "CRC-error in A.TXT\n\nErrors found (1)!\n");
}

TEST(QuietMode, OverwriteQuestionGoesToStandardError) {
    TempDir dir;
    writeFile(dir / "a.txt", "new\n");
    ASSERT_EQ(runTuk({"a", "arc", "a.txt"}, in(dir.path)).exitCode, 0);
    RunOptions options = in(dir.path);
    options.input = "n";
    RunResult no = runTuk({"x", "--quiet", "-o2", "arc"}, options);
    EXPECT_EQ(no.exitCode, 6);
    EXPECT_EQ(no.out, "");
    EXPECT_EQ(no.err, "Overwrite A.TXT (y/N/all)? \nSkipped A.TXT\n");
    options.input = "y";
    RunResult yes = runTuk({"x", "--quiet", "-o2", "arc"}, options);
    EXPECT_EQ(yes.exitCode, 0);
    EXPECT_EQ(yes.err, "Overwrite A.TXT (y/N/all)? \n");
}

TEST(QuietMode, DisplayGivesTheFileByteForByte) {
    TempDir dir;
    Bytes data;
    for (int i = 0; i < 70000; ++i) data += static_cast<char>((i * 7 + i / 251) & 0xFF);
    for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
    data += "\r\n\x1A tail";
    writeFile(dir / "data.bin", data);
    for (const char* method : {"-m0", "-m4"}) {
        SCOPED_TRACE(method);
        ASSERT_EQ(runTuk({"a", "--quiet", method, "arc", "data.bin"}, in(dir.path)).exitCode, 0);
        for (const char* locale : {"C", "C.UTF-8"}) {
            RunResult r = runTuk({"p", "--quiet", "arc", "data.bin"}, in(dir.path, locale));
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(r.out == data) << locale << ": " << r.out.size() << " bytes";
            EXPECT_EQ(r.err, "");
        }
        std::remove((dir / "arc.tuk").c_str());
    }
}

// ---- machine-readable listings -----------------------------------------------------------------

TEST(MachineListing, TabSeparatedRecordsParseBack) {
    TempDir dir;
    writeFile(dir / "arc.tuk", listedArchive());
    for (const char* command : {"l", "v"}) {
        SCOPED_TRACE(command);
        RunResult r = runTuk({command, "--list=tsv", "arc"}, in(dir.path));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> lines = linesOf(r.out);
        ASSERT_EQ(lines.size(), 6u) << r.out;
        EXPECT_EQ(tsvFields(lines[0]), (std::vector<std::string>{"archive", "ARC.TUK"}));
        EXPECT_EQ(tsvFields(lines[1]), (std::vector<std::string>{"comment", COMMENT}));
        std::vector<ListedEntry> want = expectedEntries();
        for (std::size_t i = 0; i < want.size(); ++i) {
            std::vector<std::string> f = tsvFields(lines[2 + i]);
            ASSERT_EQ(f.size(), 8u) << lines[2 + i];
            EXPECT_EQ(f[0], "entry");
            EXPECT_EQ(f[1], want[i].name);
            EXPECT_EQ(f[2], want[i].size);
            EXPECT_EQ(f[3], want[i].compressed);
            EXPECT_EQ(f[4], want[i].method);
            EXPECT_EQ(f[5].size(), 8u);
            if (!want[i].crc.empty()) {
                EXPECT_EQ(f[5], want[i].crc);
            }
            EXPECT_EQ(f[6], want[i].modified);
            EXPECT_EQ(f[7], want[i].attributes);
        }
        std::vector<std::string> totals = tsvFields(lines[5]);
        ASSERT_EQ(totals.size(), 5u);
        EXPECT_EQ(totals[0], "totals");
        EXPECT_EQ(totals[1], "3");
        EXPECT_EQ(totals[2], "13");
        EXPECT_EQ(totals[3], "13");
        EXPECT_EQ(totals[4].size(), 19u);
    }
    // Selected entries only; nothing selected still gives the totals record.
    RunResult one = runTuk({"l", "--list=tsv", "arc", "plain"}, in(dir.path));
    EXPECT_EQ(linesOf(one.out).size(), 4u) << one.out;
    EXPECT_TRUE(contains(one.out, "\ntotals\t1\t8\t8\t")) << one.out;
    RunResult none = runTuk({"l", "--list=tsv", "arc", "nothing"}, in(dir.path));
    EXPECT_TRUE(contains(none.out, "\ntotals\t0\t0\t0\t")) << none.out;
}

TEST(MachineListing, JsonLinesParseWithPython) {
    TempDir dir;
    writeFile(dir / "arc.tuk", listedArchive());
    RunResult r = runTuk({"l", "--list=json", "arc"}, in(dir.path));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(linesOf(r.out).size(), 6u) << r.out;
    if (system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    // Each line parsed on its own; the values printed back one a line, strings as JSON escapes
    // of their code points so that the comparison below is plain ASCII.
    const std::string script =
        "import json, sys\n"
        "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
        "    rec = json.loads(line)\n"
        "    print(json.dumps([rec[k] for k in sorted(rec)], ensure_ascii=True))\n";
    writeFile(dir / "parse.py", script);
    RunOptions options = in(dir.path);
    options.input = r.out;
    RunResult parsed = runProgram("/bin/sh", {"-c", "python3 parse.py"}, options);
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
    std::vector<std::string> rows = linesOf(parsed.out);
    ASSERT_EQ(rows.size(), 6u) << parsed.out;
    EXPECT_EQ(rows[0], "[\"ARC.TUK\", \"archive\"]");
    EXPECT_EQ(rows[1], "[\"Two lines,\\n\\\"quoted\\\" and tab\\there.\", \"comment\"]");
    // Keys in sorted order: attributes, compressed, crc, method, modified, name, size, type.
    EXPECT_TRUE(contains(rows[2], "[\"AR\", 5, \"")) << rows[2];
    EXPECT_TRUE(contains(rows[2],
                         "\", 0, \"1993-01-02T15:17:56\", \"DIR/CAF\\u00e9.TXT\", 5, "
                         "\"entry\"]"))
        << rows[2];
    EXPECT_EQ(rows[3],
              "[\"SH\", 0, \"00000000\", 0, \"1980-01-01T00:00:00\", "
              "\"TAB\\tNL\\nBS/Q\\\".TXT\", 0, \"entry\"]");
    EXPECT_TRUE(contains(rows[4], "[\"\", 8, \"")) << rows[4];
    EXPECT_TRUE(contains(rows[4], "\", 0, \"2107-12-31T23:59:58\", \"PLAIN\", 8, \"entry\"]"))
        << rows[4];
    // totals: compressed, files, modified, size, type.
    EXPECT_EQ(rows[5].substr(0, 9), "[13, 3, \"") << rows[5];
    EXPECT_EQ(rows[5].substr(rows[5].size() - 16), "\", 13, \"totals\"]") << rows[5];
}
