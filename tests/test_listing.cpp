// The l and v listings: the date and time text for every country format, and whole tables as
// tuk prints them for crafted archives, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstring>
#include <ctime>

#include "archive/listing.h"
#include "console/dos_settings.h"
#include "harness.h"
#include "support_entryops.h"

namespace {

struct DateTimeCase {
    int dateOrder;
    char dateSep, timeSep;
    int clock24;
    int hour, minute, second;
    const char* expected;
};

// Each row sets the four country settings and a time of day, always on 1993-01-02. Orders 0, 1 and
// 2 give month-day-year, day-month-year and year-month-day, and order 7 also puts the year first.
// On the 24-hour clock a one-digit hour is padded with a space (" 9:00:58"). On the 12-hour clock
// the seconds give way to am or pm: hour 0 stays 0, hour 14 becomes 2 and hour 23 becomes 11.
TEST(FormatDateTime, EveryOrderAndClock) {
    const DateTimeCase cases[] = {
        {0, '-', ':', 1, 14, 5, 8, "01-02-1993 14:05:08"},
        {1, '.', ':', 1, 14, 5, 8, "02.01.1993 14:05:08"},
        {2, '/', '.', 1, 14, 5, 8, "1993/01/02 14.05.08"},
        {7, '-', ':', 1, 9, 0, 58, "1993-01-02  9:00:58"},
        {0, '-', ':', 0, 14, 5, 8, "01-02-1993  2:05 pm"},
        {0, '-', ':', 0, 0, 15, 0, "01-02-1993  0:15 am"},
        {0, '-', ':', 0, 11, 59, 58, "01-02-1993 11:59 am"},
        // Up to hour 12 the mark is am: half past twelve is shown as 12:30 am.
        {0, '-', ':', 0, 12, 30, 0, "01-02-1993 12:30 am"},
        {0, '-', ':', 0, 23, 1, 0, "01-02-1993 11:01 pm"},
    };
    for (const auto& c : cases) {
        // The settings are globals that formatDateTime reads at each call, so every row sets all
        // four, and they outlive the test; ZeroAndLastDates sets them again for itself.
        dateOrder = static_cast<std::uint16_t>(c.dateOrder);
        dateSep = c.dateSep;
        timeSep = c.timeSep;
        clock24 = static_cast<std::uint16_t>(c.clock24);
        char out[20];
        // The 'x' fill makes EXPECT_STREQ fail unless formatDateTime writes its own terminator: 19
        // characters plus the terminator fill the 20 bytes exactly.
        std::memset(out, 'x', sizeof out);
        formatDateTime(packTime(c.hour, c.minute, c.second), packDate(1993, 1, 2), out);
        EXPECT_STREQ(out, c.expected) << "order " << c.dateOrder << " clock24 " << c.clock24;
    }
}

// Zero time and date fields print as month 00, day 00 of 1980, the DOS year base. 2107-12-31 is
// the highest date the 7-bit year can hold, and 58 is used because DOS stores seconds in
// two-second units.
TEST(FormatDateTime, ZeroAndLastDates) {
    dateOrder = 0;
    dateSep = '-';
    timeSep = ':';
    clock24 = 1;
    char out[20];
    formatDateTime(0, 0, out);
    EXPECT_STREQ(out, "00-00-1980  0:00:00");
    formatDateTime(packTime(23, 59, 58), packDate(2107, 12, 31), out);
    EXPECT_STREQ(out, "12-31-2107 23:59:58");
}

// The listing part of standard output, from the l headings on.
std::string tableOf(const RunResult& r) {
    // Without a heading this returns an empty string, so the comparison fails with the whole
    // output shown, where substr(npos) would throw instead.
    const std::size_t start = r.out.find("Filename");
    return start == std::string::npos ? std::string() : r.out.substr(start);
}

// Under the C locale a clear attribute is shown as this single byte;
// MiddleDotBecomesUtf8UnderUtf8Locale checks that it becomes C2 B7 under UTF-8.
const std::string MIDDLE_DOT = "\xFA";

// The C locale gives month/day/year and a 24-hour clock.
class Listing : public ::testing::Test {
   protected:
    TempDir dir;
    void writeArchive(const std::string& blocks) {
        // The totals line shows this file time, 03/04/1993 10:00:00, not the time of any entry.
        writeFile(dir / "arc.tuk", archiveOf(blocks));
        setLocalMtime(dir / "arc.tuk", 1993, 3, 4, 10, 0);
    }
    RunResult run(const std::vector<std::string>& args, const std::string& locale = "C") {
        RunOptions o;
        o.cwd = dir.path;
        o.locale = locale;
        return runTuk(args, o);
    }
};

// Saving worked: 1 - 567/1234 = 0.5405, printed as 54.1. The CRC field is printed as stored, in
// eight hex digits.
std::string readmeEntry() {
    FixtureEntry e;
    e.name = "README.TXT";
    e.data = std::string(567, 'z');
    e.method = 4;
    e.originalSize = 1234;
    e.crc = 0x1A2B3C4D;
    return entryBlock(e);
}

// The name is shown as the base padded to 8 characters, then the extension. The MPASHR column
// shows method 4, then a dot for each clear attribute and A for the one that is set.
TEST_F(Listing, ShortTableByteForByte) {
    writeArchive(readmeEntry());
    const RunResult r = run({"l", "arc"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string expected =
        "Filename       Original Compressed Tuk'd  Last modification  MPASHR CRC\n"
        "------------ ---------- ---------- ----- ------------------- ------ --------\n"
        "README  .TXT       1234        567  54.1 01/02/1993 14:05:08 4" +
        MIDDLE_DOT + "A" + MIDDLE_DOT + MIDDLE_DOT + MIDDLE_DOT +
        " 1A2B3C4D\n"
        "============ ========== ========== ===== ===================\n"
        "    1 files.       1234        567  54.1 03/04/1993 10:00:00\n";
    EXPECT_EQ(tableOf(r), expected);
}

TEST_F(Listing, MiddleDotBecomesUtf8UnderUtf8Locale) {
    writeArchive(readmeEntry());
    const RunResult r = run({"l", "arc"}, "C.UTF-8");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(" 4\xC2\xB7"
                         "A\xC2\xB7\xC2\xB7\xC2\xB7 1A2B3C4D\n"),
              std::string::npos)
        << r.out;
    // No raw 0xFA byte may be left anywhere in standard output, not only in the attribute column.
    EXPECT_EQ(r.out.find('\xFA'), std::string::npos);
}

TEST_F(Listing, NameColumnsSharesAndMarks) {
    FixtureEntry dirFile;  // directory part: + and only the file part under l
    dirFile.name = "/DIR/FILE.TXT";
    dirFile.data = "abc";
    dirFile.attributes = 0x27;  // archive, system, hidden, read-only
    FixtureEntry noExt;         // no extension, empty, no attributes
    noExt.name = "MAKEFILE";
    noExt.attributes = 0;
    FixtureEntry longName;  // base cut to 8, extension to 4; saving rounds to 100.0
    longName.name = "VERYLONGNAME.TEXT";
    longName.data = std::string(1, 'q');
    longName.method = 2;
    longName.originalSize = 100000;
    longName.crc = 0;
    writeArchive(entryBlock(dirFile) + entryBlock(noExt) + entryBlock(longName));
    const RunResult r = run({"l", "arc"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string d = MIDDLE_DOT;
    // Totals: 3+0+100000 = 100003 and 3+0+1 = 4, and 1 - 4/100003 rounds to 100.0. The empty
    // MAKEFILE shows 0.0, so a zero original size gives no division error.
    const std::string lines =
        "FILE    .TXT          3          3   0.0 01/02/1993 14:05:08 0+ASHR 352441C2\n"
        "MAKEFILE              0          0   0.0 01/02/1993 14:05:08 0" +
        d + d + d + d + d +
        " 00000000\n"
        "VERYLONG.TEX     100000          1 100.0 01/02/1993 14:05:08 2" +
        d + "A" + d + d + d +
        " 00000000\n"
        "============ ========== ========== ===== ===================\n"
        "    3 files.     100003          4 100.0 03/04/1993 10:00:00\n";
    const std::string table = tableOf(r);
    // This check comes first so that substr below cannot go out of range on a short table.
    ASSERT_GE(table.size(), lines.size()) << table;
    EXPECT_EQ(table.substr(table.size() - lines.size()), lines);
}

// Under v the headings have no "Filename" word and the name column stays blank. This is why the
// start is found by the indented heading at 315 rather than by tableOf.
TEST_F(Listing, VerboseShowsWholeNameOnItsOwnLine) {
    FixtureEntry e;
    e.name = "/DIR/FILE.TXT";
    e.data = "abc";
    writeArchive(entryBlock(e));
    const RunResult r = run({"v", "arc"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string expected =
        "               Original Compressed Tuk'd  Last modification  MPASHR CRC\n"
        "             ---------- ---------- ----- ------------------- ------ --------\n"
        "/DIR/FILE.TXT\n"
        "                      3          3   0.0 01/02/1993 14:05:08 0+A" +
        MIDDLE_DOT + MIDDLE_DOT + MIDDLE_DOT +
        " 352441C2\n"
        "============ ========== ========== ===== ===================\n"
        "    1 files.          3          3   0.0 03/04/1993 10:00:00\n";
    const std::size_t start = r.out.find("               Original");
    ASSERT_NE(start, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(start), expected);
}

// -z1 leaves out the dash rule, the MPASHR and CRC columns and every entry line, keeping one
// heading, the = rule and the totals.
TEST_F(Listing, TerseKeepsOneHeadingAndTheTotals) {
    writeArchive(readmeEntry());
    const RunResult r = run({"l", "-z1", "arc"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string expected =
        "Filename       Original Compressed Tuk'd  Last modification\n"
        "============ ========== ========== ===== ===================\n"
        "    1 files.       1234        567  54.1 03/04/1993 10:00:00\n";
    EXPECT_EQ(tableOf(r), expected);
}

// When no entry is selected, only the message is printed and the exit code stays 0, so tableOf
// would give an empty string here.
TEST_F(Listing, NoSelectedEntryPrintsNoMatchAndNoHeadings) {
    writeArchive(readmeEntry());
    const RunResult r = run({"l", "arc", "other.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("Filename"), std::string::npos);
    EXPECT_NE(r.out.find("No match found!\n"), std::string::npos) << r.out;
}

}  // namespace
