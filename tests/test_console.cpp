// Console writers, formatters, percentage displays, the error exit, the user interrupt, the
// country settings, upper-casing and the y/N/all question.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/streams.h"
#include "console/brk.h"
#include "console/conout.h"
#include "console/dos_settings.h"
#include "console/fatal.h"
#include "console/textout.h"
#include "dos/console_io.h"
#include "dos/country.h"
#include "support_capture.h"

namespace {

std::string consoleOf(const std::function<void()>& fn) {
    // The console writers put their text on standard error, so that is what is returned; the child
    // must exit with 0.
    RunResult r = runInChild(fn);
    EXPECT_EQ(r.exitCode, 0);
    return r.err;
}

TEST(Formatters, HexUnsignedSigned) {
    struct Case {
        std::uint32_t value;
        const char* hex;
        const char* asUnsigned;
        const char* asSigned;
    };
    // hexString always gives eight upper-case digits, and signedString reads the same bits as
    // signed, so 0xFFFFFFFF is -1 and 0x80000000 the most negative value.
    const Case cases[] = {
        {0, "00000000", "0", "0"},
        {0x1ABCD, "0001ABCD", "109517", "109517"},
        {0xFFFFFFFF, "FFFFFFFF", "4294967295", "-1"},
        {0x80000000, "80000000", "2147483648", "-2147483648"},
        {0x7FFFFFFF, "7FFFFFFF", "2147483647", "2147483647"},
        {10, "0000000A", "10", "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(hexString(c.value), c.hex);
        EXPECT_STREQ(unsignedString(c.value), c.asUnsigned);
        EXPECT_STREQ(signedString(static_cast<std::int32_t>(c.value)), c.asSigned);
    }
}

TEST(Formatters, DecimalField) {
    struct Case {
        int width;
        std::uint32_t value;
        std::uint16_t fill;
        std::string expected;  // the field and the byte after it (preset to 'X')
    };
    // fill carries the pad character, and adding FIELD_TERMINATE also writes a 0 byte after the
    // field; without it that byte stays 'X'. A value too wide keeps its lowest digits (123 in
    // width 2 gives 23), and zero shows one digit, not only fill.
    const Case cases[] = {
        {5, 42, ' ' + FIELD_TERMINATE, std::string("   42") + '\0'},
        {2, 7, '0', "07X"},
        {2, 123, '0', "23X"},
        {1, 0, '0', "0X"},
        {4, 0, ' ', "   0X"},
        {10, 4294967295u, ' ', "4294967295X"},
        {11, 12345, ' ' + FIELD_TERMINATE, std::string("      12345") + '\0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        char field[16];
        std::memset(field, 'X', sizeof field);
        putDecimalField(field, c.width, c.value, c.fill);
        EXPECT_EQ(std::string(field, static_cast<size_t>(c.width) + 1), c.expected);
    }
}

TEST(Percentages, PerMille) {
    struct Case {
        std::uint32_t part, whole, expected;
    };
    // Rounded to the nearest per mille: 2/3 gives 667, 1/2000 is exactly 0.5 and rounds up to 1,
    // 1/2001 rounds down to 0, and a whole of 0 gives 0 for any part. The large cases check that
    // part times 1000 does not overflow 32 bits: 3000000000/4000000000 gives 750 and
    // 429496729/429496730 rounds to 1000.
    const Case cases[] = {
        {0, 0, 0},
        {5, 0, 0},
        {1, 3, 333},
        {2, 3, 667},
        {1, 2000, 1},
        {1, 2001, 0},
        {1000, 1000, 1000},
        {0, 7, 0},
        {3000000000u, 4000000000u, 750},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1000},
        {429496729u, 429496730u, 1000},
        {429496730u, 858993460u, 500},
    };
    for (const Case& c : cases)
        EXPECT_EQ(perMille(c.part, c.whole), c.expected) << c.part << "/" << c.whole;
}

TEST(Percentages, Displays) {
    struct Case {
        std::uint32_t perMilleValue;
        const char* whole;
        const char* tenths;
    };
    // Both displays start with a carriage return and pad to three integer digits; the whole form
    // drops the tenths (995 shows 99, not 100), and the tenths form shows the per-mille value as a
    // percent with one decimal.
    const Case cases[] = {
        {0, "\r  0", "\r  0.0"},   {5, "\r  0", "\r  0.5"},   {9, "\r  0", "\r  0.9"},
        {10, "\r  1", "\r  1.0"},  {56, "\r  5", "\r  5.6"},  {456, "\r 45", "\r 45.6"},
        {995, "\r 99", "\r 99.5"}, {999, "\r 99", "\r 99.9"}, {1000, "\r100", "\r100.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.perMilleValue);
        EXPECT_EQ(consoleOf([&] { showPercent(c.perMilleValue, 1000); }), c.whole);
        EXPECT_EQ(consoleOf([&] { showPercentTenths(c.perMilleValue, 1000); }), c.tenths);
    }
    // An empty file shows the zero texts.
    EXPECT_EQ(consoleOf([] {
                  showPercent(0, 0);
                  showPercentTenths(0, 0);
              }),
              "\r  0\r  0.0");
}

TEST(ConsoleWriters, Translation) {
    struct Case {
        std::function<void()> write;
        std::string expected;
    };
    const std::string longText(1500, '\n');
    std::string longExpected;
    for (int i = 0; i < 1500; ++i) longExpected += "\r\n";
    // Each line feed becomes CR LF, even one already after a CR, and all other bytes pass
    // unchanged; 1500 line feeds must come out whole. conClearLine(n) writes a carriage return, n
    // blanks and another carriage return.
    const Case cases[] = {
        {[] { conPuts("a\nb"); }, "a\r\nb"},
        {[] { conPuts("\r\n"); }, "\r\r\n"},
        {[] { conPuts(""); }, ""},
        {[] { conPuts("\rdone\t\x84"); }, "\rdone\t\x84"},
        {[&] { conPuts(longText.c_str()); }, longExpected},
        {[] { conClearLine(0); }, "\r\r"},
        {[] { conClearLine(3); }, "\r   \r"},
        {[] { conClearLine(1200); }, std::string("\r").append(1200, ' ').append("\r")},
        {[] {
             conPutc('x');
             conNewline();
         },
         "x\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(consoleOf(c.write), c.expected);
}

TEST(ConsoleWriters, StandardOutputKeepsItsPlaceBeforeConsoleAndErrors) {
    RunOptions merged;
    merged.merged = true;
    // Standard output and error share one pipe here, and the expected text is the calls' own
    // order: whatever one writer holds back must go out before another writer's text does.
    RunResult r = runInChild(
        [] {
            outText("Listing A.TUK.\n");
            conPuts("progress");
            outChar('!');
            conPuts(" held");
            errText("warning\n");
            outText("end\n");
            conPuts(" and");
            outFlush();
            conPuts(" at the exit");
        },
        merged);
    EXPECT_EQ(r.out, "Listing A.TUK.\nprogress! heldwarning\nend\n and at the exit");
}

// The console's writes, one string each: fn runs in a child without a controlling terminal whose
// standard error (its console) is a packet socket, which keeps the bounds of every write.
std::vector<std::string> consoleWritesOf(const std::function<void()>& fn) {
    int sv[2];
    // A SOCK_SEQPACKET pair delivers each send as one record, so each recv returns exactly one
    // write; setsid leaves the child without a controlling terminal.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return {"socketpair failed"};
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(sv[1], 2);
        close(sv[0]);
        close(sv[1]);
        fn();
        // Exits through dosExit, where console text still held back must come out, as the last
        // case checks.
        dosExit(0);
    }
    // The parent drops its copy of the child's end so recv returns 0 once the child has exited.
    close(sv[1]);
    std::vector<std::string> writes;
    char buf[8192];
    for (ssize_t n; (n = recv(sv[0], buf, sizeof buf, 0)) > 0;)
        writes.emplace_back(buf, static_cast<std::size_t>(n));
    close(sv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return writes;
}

// A progress step with work still to come goes out in one write with the text before it; the
// first and last steps of a file are held back with their line, so that a small file's progress
// line and its result line take one write; a result line goes out at its end, text for standard
// error after what is held back; announcements of work and spinner frames are not held back, and
// what is held back at the exit still comes out.
TEST(ConsoleWriters, OneWritePerLineOrProgressStep) {
    // What conClearLine(20) writes.
    const std::string blanks = std::string("\r").append(20, ' ').append("\r");
    struct Case {
        std::function<void()> write;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {[] {
             // The first step, 100, is held with the line; 99 still has work ahead, so it goes out
             // in the same write. The cleared line and the tenths result then wait for their line
             // feed.
             conPuts("\r   % left to squeeze of ");
             conPuts("F.TXT");
             showPercent(100, 100);
             showPercent(99, 100);
             conClearLine(20);
             showPercentTenths(633, 1000);
             conPuts("% squeezed from ");
             conPuts("F.TXT");
             conPuts("\n");
         },
         {"\r   % left to squeeze of F.TXT\r100\r 99",
          blanks + "\r 63.3% squeezed from F.TXT\r\n"}},
        {[] {
             // 0 of 900 is the last step and is held, so the progress line and the CRC line share
             // one write; the empty G.TXT shows two zero steps that only conFlush pushes out,
             // along with the cleared line.
             conPuts("   % left to unsqueeze of ");
             conPuts("F.TXT");
             showPercent(900, 900);
             showPercent(0, 900);
             conClearLine(20);
             conPuts("CRC ok for F.TXT\n");
             conPuts("   % left to test of G.TXT");
             showPercent(0, 0);
             showPercent(0, 0);
             conClearLine(20);
             conFlush();
         },
         {"   % left to unsqueeze of F.TXT\r100\r  0" + blanks + "CRC ok for F.TXT\r\n",
          "   % left to test of G.TXT\r  0\r  0" + blanks}},
        {[] {
             // Text for standard error first releases the held line with its first step and then
             // goes out alone; every later step is then a write of its own.
             conPuts("   % left to unsqueeze of F.TXT");
             showPercent(70000, 70000);
             errText("17");
             showPercent(37232, 70000);
             showPercent(4464, 70000);
             showPercent(0, 70000);
             errText("\nCan't write (F.TXT)!\n");
         },
         {"   % left to unsqueeze of F.TXT\r100", "17", "\r 53", "\r  6", "\r  0",
          "\nCan't write (F.TXT)!\n"}},
        {[] {
             // The announcement goes out alone; each spinner frame, a character and a backspace,
             // ends a write, and the blank that ends the spinner joins the result line.
             conPuts("Scanning...");
             conClearLine(20);
             conPuts("Unsqueezing ");
             conPuts("F.TXT");
             conPutc('|');
             conPutc('\b');
             conPutc('/');
             conPutc('\b');
             conPutc(' ');
             conPuts("\rCRC Ok for \n");
         },
         {"Scanning...", blanks + "Unsqueezing F.TXT|\b", "/\b", " \rCRC Ok for \r\n"}},
        {[] {
             // The announcement is sent on its own rather than held with the line that finishes
             // it; the text without a line end is still written at the exit.
             conPuts("Raising archive-flags...");
             conPuts("     Done.\n");
             conPuts("line without its end");
         },
         {"Raising archive-flags...", "     Done.\r\n", "line without its end"}},
    };
    for (const Case& c : cases) EXPECT_EQ(consoleWritesOf(c.write), c.expected);
}

TEST(TextOut, CodePageToUtf8OnlyInUtf8Locales) {
    const std::string manyUmlauts(300, '\x84');  // longer than one conversion step
    std::string manyUtf8;
    for (int i = 0; i < 300; ++i) manyUtf8 += "\xC3\xA4";
    struct Case {
        const char* locale;
        std::string text;
        std::string expected;
    };
    // In a UTF-8 locale every code-page byte above 0x7F becomes its UTF-8 form on both standard
    // output and error, and ASCII passes unchanged; in the C locale all bytes pass unchanged.
    // dosInit runs after LC_ALL is set so it sees the locale.
    const Case cases[] = {
        {"C.UTF-8", "\x8ERC.TUK \xB3 \xE1", "\xC3\x84RC.TUK \xE2\x94\x82 \xC3\x9F"},
        {"C.UTF-8", "plain\n", "plain\n"},
        {"C.UTF-8", manyUmlauts, manyUtf8},
        {"C", "\x8ERC.TUK \xB3", "\x8ERC.TUK \xB3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        RunResult r = runInChild([&] {
            setenv("LC_ALL", c.locale, 1);
            dosInit();
            outText(c.text.c_str());
            errText(c.text.c_str());
        });
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.err, c.expected);
    }
}

TEST(FatalError, MessageNameAndCode) {
    const std::string longName(5000, 'N');
    struct Case {
        const char* message;
        const char* name;
        bool apostrophes;
        int code;
        std::string expected;
    };
    // The text is a line feed, the message, the name in parentheses or in the quotes set by
    // setFatalNameQuotes, then '!' and a line feed; a null or empty name leaves the name part out,
    // and the exit status is the given code. The message is not trimmed: a message's own line feed
    // stays before the '!'.
    const Case cases[] = {
        {"Can't open", "ARC.TUK", false, 7, "\nCan't open (ARC.TUK)!\n"},
        {"Header sum error", nullptr, false, 19, "\nHeader sum error!\n"},
        {"Header sum error", "", false, 19, "\nHeader sum error!\n"},
        {"Can't write", "temp arcfile", false, 3, "\nCan't write (temp arcfile)!\n"},
        {"Can't open", "/tmp/x.exe", true, 7, "\nCan't open '/tmp/x.exe'!\n"},
        {"You're combining search in subdirectories and striping of path.\n"
         "That's not recommendable, so I'm terminating",
         "", false, 23,
         "\nYou're combining search in subdirectories and striping of path.\n"
         "That's not recommendable, so I'm terminating!\n"},
        {"Knows only MS-DOS!\n", "", true, 27, "\nKnows only MS-DOS!\n!\n"},
        {"Can't create", longName.c_str(), false, 13, "\nCan't create (" + longName + ")!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.substr(0, 40));
        // fatalError ends the process, so each case needs a child of its own.
        RunResult r = runInChild([&] {
            if (c.apostrophes) setFatalNameQuotes('\'', '\'');
            outText("pending");
            fatalError(c.message, c.name, c.code);
        });
        EXPECT_EQ(r.exitCode, c.code);
        EXPECT_EQ(r.err, c.expected);
        EXPECT_EQ(r.out, "pending");  // standard output is flushed on the way out
    }
}

// Runs in a child: reports the counts seen after raising signals, and whether the previous
// disposition (SIG_IGN for SIGINT) came back.
TEST(BreakHandler, CountsSignalsAndRestoresPreviousHandling) {
    // SIGINT, SIGTERM and SIGHUP all count: one SIGINT gives 1, three more signals 4; a second
    // install keeps the handler and the count, so one more SIGINT gives 5. Removing, even twice,
    // brings back the SIG_IGN set before, so the last SIGINT is ignored and the count stays 5.
    RunResult r = runInChild([] {
        signal(SIGINT, SIG_IGN);
        installBreakHandler();
        std::string report = std::to_string(breakCount);
        raise(SIGINT);
        report.append(" ").append(std::to_string(breakCount));
        raise(SIGINT);
        raise(SIGTERM);
        raise(SIGHUP);
        report.append(" ").append(std::to_string(breakCount));
        installBreakHandler();  // already installed: nothing changes, the count stays
        raise(SIGINT);
        report.append(" ").append(std::to_string(breakCount));
        removeBreakHandler();
        removeBreakHandler();
        struct sigaction now {};
        sigaction(SIGINT, nullptr, &now);
        report += now.sa_handler == SIG_IGN ? " restored" : " lost";
        raise(SIGINT);  // ignored again
        report.append(" ").append(std::to_string(breakCount));
        outText(report.c_str());
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "0 1 4 5 restored 5");
}

TEST(BreakHandler, SignalAfterRemovalTakesItsDefaultEffect) {
    // After removal SIGTERM's default ends the child, which the runner reports as 128 plus the
    // signal number.
    RunResult r = runInChild([] {
        installBreakHandler();
        removeBreakHandler();
        raise(SIGTERM);
    });
    EXPECT_EQ(r.exitCode, 128 + SIGTERM);
}

TEST(DosSettings, CountryAndSeparators) {
    initDosSettings();
    // The switch character is '-', paths use '/', and '\\' is the separator of foreign names.
    EXPECT_EQ(dosSwitchChar(), '-');
    EXPECT_EQ(pathSep, '/');
    EXPECT_EQ(foreignSep, '\\');
    // The C locale of the test: month-day-year, '/', ':' and a 24-hour clock.
    EXPECT_EQ(dateOrder, 0);
    EXPECT_EQ(dateSep, '/');
    EXPECT_EQ(timeSep, ':');
    EXPECT_EQ(clock24, 1);
}

TEST(UpcaseName, AsciiAndCodePage) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Upper-casing works in place and returns the buffer itself; ASCII letters and the code-page
    // lower-case letters in these cases map to upper case, other bytes stay.
    const Case cases[] = {
        {"", ""},
        {"arc.tuk", "ARC.TUK"},
        {"ARC.TUK", "ARC.TUK"},
        {"sub/Mixed_1-{x}.c", "SUB/MIXED_1-{X}.C"},
        {"\x84rger.txt", "\x8ERGER.TXT"},  // a umlaut
        {"\x81\x82\x87\x94\xA4", "\x9A\x90\x80\x99\xA5"},
        {"\x8E\xE1\xFF", "\x8E\xE1\xFF"},  // upper case, sharp s and blank stay
    };
    for (const Case& c : cases) {
        char buf[64];
        std::strcpy(buf, c.in);
        EXPECT_EQ(upcaseName(buf), buf);
        EXPECT_STREQ(buf, c.out);
    }
}

TEST(AskYesNoAll, KeysAndTheAllAnswer) {
    struct Case {
        std::string keys;  // standard input
        bool allBefore;
        const char* answers;  // one character per question: y or n
        bool allAfter;
    };
    // Either case of 'a' answers yes and sets all; from then on every answer is yes, whatever key
    // follows, and all stays set after the calls.
    const Case cases[] = {
        {"y", false, "y", false},  {"Y", false, "y", false},
        {"n", false, "n", false},  {"\n", false, "n", false},
        {"", false, "n", false},  // end of input is a no
        {"an", false, "yy", true}, {"Ax", false, "yy", true},
        {"n", true, "y", true},  // after "all" (or with o1) any key is yes
    };
    // Every question writes the prompt and then clears it with a carriage return, 26 blanks and
    // another carriage return, whatever the answer.
    const std::string prompt = "\rOverwrite A.TXT (y/N/all)? ";
    const std::string blank = std::string("\r").append(26, ' ').append("\r");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        RunOptions options;
        options.input = c.keys;
        RunResult r = runInChild(
            [&] {
                bool all = c.allBefore;
                std::string report;
                for (size_t i = 0; i < std::strlen(c.answers); ++i)
                    report += askYesNoAll("Overwrite ", "A.TXT", &all) ? 'y' : 'n';
                report.append(all ? " all" : " one");
                outText(report.c_str());
            },
            options);
        EXPECT_EQ(r.out, std::string(c.answers) + (c.allAfter ? " all" : " one"));
        std::string console;
        for (size_t i = 0; i < std::strlen(c.answers); ++i) console += prompt + blank;
        EXPECT_EQ(r.err, console);
    }
}

}  // namespace
