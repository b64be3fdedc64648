// Tests of the DOS services layer on a real temporary directory: name mapping and lookup, the
// directory search, attributes and times, streams, country settings, the interrupt hook.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dos/attr.h"
#include "dos/console_io.h"
#include "dos/country.h"
#include "dos/dir.h"
#include "dos/file.h"
#include "dos/host_names.h"
#include "dos/names.h"
#include "dos/out_file.h"
#include "harness.h"
#include "support_fault.h"

namespace {

// Wraps dosHostPath with a buffer of DOS_PATH_MAX bytes and turns a false result into "<fail>", so
// a failed mapping shows in an EXPECT_EQ message as a readable string. The lookup mode defaults to
// DOS_LOOKUP_EXISTING.
std::string hostPath(const std::string& dosName, DosLookup how = DOS_LOOKUP_EXISTING) {
    char out[DOS_PATH_MAX];
    if (!dosHostPath(dosName.c_str(), out, sizeof out, how)) return "<fail>";
    return out;
}

// Returns what follows the last '/'. With no slash, rfind gives npos, and npos + 1 wraps to 0, so
// the whole string comes back.
std::string leaf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Searches pattern in dir and returns the names found, sorted.
std::vector<std::string> find(const std::string& dir, const std::string& pattern,
                              std::uint8_t mask) {
    // The names are DOS forms as the search reports them: upper case and in code page 437. They
    // are sorted because the host gives directory entries in no fixed order.
    std::vector<std::string> names;
    DosFind f;
    // dosFindNext is called only after a successful find. The loop ends on the first false result.
    for (bool ok = dosFindFirst((dir + "/" + pattern).c_str(), mask, &f); ok; ok = dosFindNext(&f))
        names.push_back(f.name);
    // This runs even when dosFindFirst failed, which relies on closing being harmless on any
    // DosFind that a first call has touched.
    dosFindClose(&f);
    std::sort(names.begin(), names.end());
    return names;
}

// Probes the temporary file system for user extended attributes on a throwaway file. Hidden,
// system and a clear archive bit are recorded in those attributes, so tests that need them skip or
// drop cases when this is false.
bool xattrsWork(const std::string& dir) {
    std::string probe = dir + "/.xattr-probe";
    writeFile(probe, "");
    bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    // The probe is removed so that the dot name does not show up in later directory listings, such
    // as the mask 0x12 case of PatternsAndMasks.
    unlink(probe.c_str());
    return ok;
}

std::string readAll(DosFile* f) {
    std::string s;
    // Reads until dosGetc returns a negative value, which is -1 at the end. In text mode the
    // returned bytes are already translated.
    for (int c; (c = dosGetc(f)) >= 0;) s.push_back(static_cast<char>(c));
    return s;
}

}  // namespace

namespace {

// Runs body in a child without a controlling terminal; its standard output and error come back.
RunResult inChild(const std::function<void()>& body) {
    // Thin wrapper, so that the tests name what the child is for. The exit code and both captured
    // outputs come back in RunResult.
    return runForked(body);
}

}  // namespace

// --- names -------------------------------------------------------------------------------------

TEST(DosNames, HostPathMapping) {
    // Two files differing only in case ("two" and "TWO") check that an exact spelling wins over a
    // case-insensitive match. The UTF-8 name checks the CP437 to UTF-8 mapping.
    TempDir t;
    writeFile(t / "Readme.txt", "r");
    writeFile(t / "Sub/Deep.C", "d");
    writeFile(t / "two", "lower");
    writeFile(t / "TWO", "upper");
    writeFile(t / "\xc3\xa4\xc3\xb6\xc3\xbc.txt", "u");  // äöü.txt
    const std::string d = t.path;
    // Each case gives a DOS name, a lookup mode and the expected host path. A drive letter is
    // dropped, backslashes become slashes and doubled slashes collapse. "." and ".." stay as
    // written, and a bare "C:" is the current directory ".". A new component written entirely in
    // upper case is created in lower case, while one with any lower case is kept as given.
    struct Case {
        std::string dos;
        DosLookup how;
        std::string host;
    } cases[] = {
        {d + "/ARC.TUK", DOS_LOOKUP_CREATE, d + "/arc.tuk"},        // no lower case: created lower
        {d + "/ReadMe.TXT", DOS_LOOKUP_CREATE, d + "/Readme.txt"},  // exists in another case
        {d + "/NoteS.TXT", DOS_LOOKUP_CREATE, d + "/NoteS.TXT"},    // has lower case: as given
        {d + "/README.TXT", DOS_LOOKUP_EXISTING, d + "/Readme.txt"},
        {d + "/TWO", DOS_LOOKUP_EXISTING, d + "/TWO"},  // exact spelling first
        {d + "/two", DOS_LOOKUP_EXISTING, d + "/two"},
        {"C:" + d + "\\SUB\\DEEP.C", DOS_LOOKUP_EXISTING, d + "/Sub/Deep.C"},
        {"c:" + d + "/sub//deep.c", DOS_LOOKUP_EXISTING, d + "/Sub/Deep.C"},
        {d + "/SUB/NEW/FILE.C", DOS_LOOKUP_CREATE, d + "/Sub/new/file.c"},
        {d + "/SUB/./../SUB/", DOS_LOOKUP_EXISTING, d + "/Sub/./../Sub/"},
        {d + "/\x8E\x99\x9A.TXT", DOS_LOOKUP_EXISTING,
         d + "/\xc3\xa4\xc3\xb6\xc3\xbc.txt"},                                  // ÄÖÜ.TXT
        {d + "/\x8E\x8E.TXT", DOS_LOOKUP_CREATE, d + "/\xc3\xa4\xc3\xa4.txt"},  // ÄÄ.TXT -> ää.txt
        {"C:", DOS_LOOKUP_EXISTING, "."},
    };
    // Streaming c.dos labels a failing case with its input.
    for (const auto& c : cases) EXPECT_EQ(hostPath(c.dos, c.how), c.host) << c.dos;

    // An 8-byte buffer cannot hold a 17-byte path, so the mapping must fail rather than truncate.
    char small[8];
    EXPECT_FALSE(dosHostPath("/a/very/long/name", small, sizeof small, DOS_LOOKUP_CREATE));
    EXPECT_FALSE(dosHostPath("\x8E\x8E\x8E", small, 7, DOS_LOOKUP_CREATE));  // 6 bytes + NUL
    // The input is longer than DOS_PATH_MAX itself. It is refused even though the output buffer
    // has the full size.
    std::string huge(DOS_PATH_MAX + 10, 'A');
    char out[DOS_PATH_MAX];
    EXPECT_FALSE(dosHostPath(huge.c_str(), out, sizeof out, DOS_LOOKUP_CREATE));
}

TEST(DosNames, CacheFollowsChangesOfTheLayerAndOfOthers) {
    TempDir t;
    // Each of the 300 mixed-case files must be found through its upper-case DOS name. These
    // lookups go through the layer's listing of the directory, which the rest of the test expects
    // to stay current.
    for (int i = 0; i < 300; ++i) writeFile(t / ("File" + std::to_string(i) + ".Dat"), "x");
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(leaf(hostPath(t.path + "/FILE" + std::to_string(i) + ".DAT")),
                  "File" + std::to_string(i) + ".Dat");
    // Another process adds a file in another case after the listing was cached (a moment later,
    // so that file systems with coarse time stamps give the directory a new one).
    usleep(20000);
    writeFile(t / "Late.Txt", "late");
    EXPECT_EQ(leaf(hostPath(t.path + "/LATE.TXT")), "Late.Txt");
    // The layer's own changes: create, rename, delete.
    DosFile* f = dosOpen((t.path + "/MADE.TXT").c_str(), DOS_WRITE_BIN);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dosClose(f), 0);
    EXPECT_TRUE(fileExists(t / "made.txt"));
    EXPECT_TRUE(dosRename((t.path + "/MADE.TXT").c_str(), (t.path + "/Moved.Txt").c_str()));
    EXPECT_EQ(leaf(hostPath(t.path + "/MOVED.TXT")), "Moved.Txt");
    EXPECT_EQ(leaf(hostPath(t.path + "/MADE.TXT")), "made.txt");  // gone: the creation name again
    EXPECT_TRUE(dosDelete((t.path + "/MOVED.TXT").c_str()));
    EXPECT_FALSE(fileExists(t / "Moved.Txt"));
    EXPECT_EQ(leaf(hostPath(t.path + "/MOVED.TXT")), "moved.txt");
    EXPECT_TRUE(dosMkdir((t.path + "/NEWDIR").c_str()));
    // NEWDIR was created as "newdir". The mixed-case query finds that entry case-insensitively
    // instead of being taken as a new name with lower case in it.
    EXPECT_EQ(leaf(hostPath(t.path + "/NewDir")), "newdir");
}

TEST(DosNames, ConversionFromHost) {
    // Each case gives a host name, whether it converts, and the expected CP437 bytes. Refused are
    // names with characters outside the code page, a backslash, control bytes, broken or overlong
    // UTF-8, and combining accents that do not compose onto a code page letter.
    struct Case {
        const char* host;
        bool ok;
        const char* dos;
    } cases[] = {
        {"plain.txt", true, "plain.txt"},
        {"\xc3\xa4\xc3\xb6\xc3\xbc.txt", true, "\x84\x94\x81.txt"},
        {"\xce\xb1\xe2\x96\x91\xc2\xa0", true, "\xE0\xB0\xFF"},  // α ░ no-break space
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", false, ""},             // CJK
        {"back\\slash", false, ""},
        {"tab\there", false, ""},
        {"del\x7f", false, ""},
        {"bad\xc3", false, ""},   // cut UTF-8 sequence
        {"\xc0\xaf", false, ""},  // overlong '/'
        // Decomposed letters (as some systems store names) are composed first.
        {"cafe\xcc\x81.txt", true, "caf\x82.txt"},                                // e + acute
        {"E\xcc\x81\x41\xcc\x8a\xc3\xa7\x43\xcc\xa7", true, "\x90\x8F\x87\x80"},  // É Å ç Ç
        {"n\xcc\x83o\xcc\x88u\xcc\x80i\xcc\x82", true, "\xA4\x94\x97\x8C"},       // ñ ö ù î
        {"\xe2\x84\xab\xe2\x84\xa6", true, "\x8F\xEA"},  // angstrom and ohm signs: Å Ω
        {"e\xcc\x81\xcc\x81", false, ""},                // a second accent stays
        {"x\xcc\x81", false, ""},                        // no such letter in the code page
        {"\xcc\x81\x65", false, ""},                     // an accent on nothing
        {"\xc3\xa9\xcc\x81", false, ""},                 // on a composed letter
    };
    // The output is compared only for names that convert. A refused name leaves the buffer
    // unspecified.
    for (const auto& c : cases) {
        char out[64];
        EXPECT_EQ(dosNameFromHost(c.host, out, sizeof out), c.ok) << c.host;
        if (c.ok) {
            EXPECT_STREQ(out, c.dos);
        }
    }
    char out[16];
    std::string all;
    // Every byte value 0 to 255 in order. The 1024-byte output has room for three UTF-8 bytes per
    // input byte.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    char utf8[1024];
    std::size_t n = dosCp437ToUtf8(all.data(), all.size(), utf8, sizeof utf8);
    EXPECT_EQ(std::string(utf8, 4), std::string("\0\x01\x02\x03", 4));  // control bytes unchanged
    EXPECT_NE(std::string(utf8, n).find("\xe2\x95\xac"), std::string::npos);  // 0xCE ╬
    // Every printable byte comes back from its UTF-8 form.
    for (int b = 0x20; b < 256; ++b) {
        if (b == 0x7F || b == '\\') continue;
        char one = static_cast<char>(b), enc[8], back[4];
        dosCp437ToUtf8(&one, 1, enc, sizeof enc);
        ASSERT_TRUE(dosNameFromHost(enc, back, sizeof back)) << b;
        EXPECT_EQ(static_cast<unsigned char>(back[0]), b);
    }
    // Truncation keeps whole characters and the terminator.
    EXPECT_EQ(dosCp437ToUtf8("\x84\x84\x84", 3, out, 6), 4u);
    EXPECT_STREQ(out, "\xc3\xa4\xc3\xa4");
}

TEST(DosNames, UpperCaseTable) {
    // The table covers only bytes 0x80 to 0xFF, so byte b is found at up[b - 0x80]. Some pairs map
    // a byte to itself: bytes that are already upper case or have no upper-case form in the table.
    const std::uint8_t* up = dosUpperTable();
    const std::pair<int, int> pairs[] = {{0x84, 0x8E}, {0x81, 0x9A}, {0x82, 0x90}, {0x87, 0x80},
                                         {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}, {0x86, 0x8F},
                                         {0x83, 0x83}, {0x8E, 0x8E}, {0xE1, 0xE1}, {0xFF, 0xFF}};
    for (auto [lower, upper] : pairs) EXPECT_EQ(up[lower - 0x80], upper) << lower;
}

TEST(DosNames, SplitAndMerge) {
    struct Case {
        // A drive is only a letter with a colon, so "1:x" is all name. The directory keeps its
        // last separator of either kind, and the extension starts at the last dot of the leaf and
        // includes it. A leaf beginning with a dot is all extension.
        const char *path, *drive, *dir, *name, *ext;
    } cases[] = {
        {"C:\\DIR\\SUB/FILE.TXT", "C:", "\\DIR\\SUB/", "FILE", ".TXT"},
        {"a:file", "a:", "", "file", ""},
        {"/abs/x.tar.gz", "", "/abs/", "x.tar", ".gz"},
        {"dir.d/noext", "", "dir.d/", "noext", ""},
        {"ARC.", "", "", "ARC", "."},
        {".hidden", "", "", "", ".hidden"},
        {"", "", "", "", ""},
        {"1:x", "", "", "1:x", ""},
    };
    for (const auto& c : cases) {
        char drive[DOS_PATH_MAX], dir[DOS_PATH_MAX], name[DOS_PATH_MAX], ext[DOS_PATH_MAX];
        dosSplitPath(c.path, drive, dir, name, ext);
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
        char merged[DOS_PATH_MAX];
        ASSERT_TRUE(dosMergePath(merged, sizeof merged, drive, dir, name, ext));
        EXPECT_STREQ(merged, c.path);
    }
    // small holds 5 characters plus the NUL. "C:AB." is exactly 5 and fits, while "C:AB.C" needs 7
    // bytes and must fail rather than truncate.
    char small[6];
    EXPECT_TRUE(dosMergePath(small, sizeof small, "C:", "", "AB", "."));
    EXPECT_FALSE(dosMergePath(small, sizeof small, "C:", "", "AB", ".C"));
}

TEST(DosNames, SymbolicLinksInPaths) {
    TempDir t;
    writeFile(t / "real/file.txt", "x");
    ASSERT_EQ(symlink("real", (t / "link").c_str()), 0);
    ASSERT_EQ(symlink("real/file.txt", (t / "flink").c_str()), 0);
    // Components are looked up case-insensitively, so "LINK" finds the lower-case link. Components
    // that do not exist yet do not count, but a link before them does, as the "LINK/NOT.YET" case
    // shows. A link as the last component counts too ("FLINK").
    EXPECT_FALSE(dosPathHasLink((t.path + "/REAL/FILE.TXT").c_str()));
    EXPECT_FALSE(dosPathHasLink((t.path + "/REAL/NEW/MISSING.TXT").c_str()));
    EXPECT_TRUE(dosPathHasLink((t.path + "/LINK/FILE.TXT").c_str()));
    EXPECT_TRUE(dosPathHasLink((t.path + "/LINK/NOT.YET").c_str()));
    EXPECT_TRUE(dosPathHasLink((t.path + "/FLINK").c_str()));
    // Below a kept prefix (a destination that may be a link), only later links count.
    ASSERT_EQ(symlink("..", (t / "real/up").c_str()), 0);
    const std::string kept = t.path + "/LINK/";
    EXPECT_FALSE(dosPathHasLinkBelow((kept + "FILE.TXT").c_str(), kept.size()));
    EXPECT_FALSE(dosPathHasLinkBelow(("C:" + kept + "NEW/F").c_str(), kept.size() + 2));
    // "up" is a link to ".." inside the real directory. Below the kept prefix it counts, whether
    // as a middle component or as the last one.
    EXPECT_TRUE(dosPathHasLinkBelow((kept + "UP/X").c_str(), kept.size()));
    EXPECT_TRUE(dosPathHasLinkBelow((kept + "up").c_str(), kept.size()));
    // A prefix two bytes short ends inside "LINK", so that component is no longer covered and its
    // link is reported.
    EXPECT_TRUE(dosPathHasLinkBelow((kept + "FILE.TXT").c_str(), kept.size() - 2));
}

// --- directory search ---------------------------------------------------------------------------

TEST(DosFind, WildcardRules) {
    // Each case gives a pattern, a host name, and whether dosMatchName accepts it. "*" without a
    // dot takes only names without an extension. "?" takes zero or one character, and "*" inside a
    // part ends the comparison of that part. An empty pattern takes nothing, and "." and ".." are
    // taken by "*.*" but not by "*".
    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.*", "FOO", true},
        {"*.*", "FOO.C", true},
        {"*", "FOO", true},
        {"*", "FOO.C", false},
        {"A*B.C", "AXB.C", true},
        {"A*B.C", "A.C", true},
        {"FO?.C", "FO.C", true},
        {"FO?.C", "FOO.C", true},
        {"FO?.C", "FOOO.C", false},
        {"FOO.*", "FOO", true},
        {"FOO.*", "FOO.TXT", true},
        {"A.B", "AB", true},
        {"A.B", "A.C", false},
        {"", "A", false},
        // Host names with more than one dot: the extension is what follows the last one.
        {"*.*", "A.B.C", true},
        {"*.C", "A.B.C", true},
        {"*.B", "A.B.C", false},
        {"*", "A.B", false},
        {"A.*", "A.B.C", false},
        {"*.TAR.GZ", "X.TAR.GZ", true},
        {"*.*", ".", true},
        {"*.*", "..", true},
        {"*", ".", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dosMatchName(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(DosFind, PatternsAndMasks) {
    TempDir t;
    for (const char* n : {"a.c", "B.c", "ab.c", "abc.c", "noext", "x.tar.gz", ".dot", "f.txt"})
        writeFile(t / n, "data");
    ASSERT_EQ(mkdir((t / "Sub").c_str(), 0755), 0);
    writeFile(t / "hid.c", "h");
    writeFile(t / "sys.c", "s");
    ASSERT_EQ(symlink("a.c", (t / "link.c").c_str()), 0);
    ASSERT_EQ(symlink("missing", (t / "dangling.c").c_str()), 0);
    ASSERT_EQ(mkfifo((t / "fifo.c").c_str(), 0644), 0);
    // Without extended attributes, HID.C and SYS.C keep the default attributes and appear under
    // mask 0. The cases marked needsXattrs are then skipped.
    bool xattrs = xattrsWork(t.path);
    if (xattrs) {
        ASSERT_TRUE(dosSetAttr((t.path + "/HID.C").c_str(), DOS_ATTR_HIDDEN | DOS_ATTR_ARCHIVE));
        ASSERT_TRUE(dosSetAttr((t.path + "/SYS.C").c_str(), DOS_ATTR_SYSTEM));
    }
    using V = std::vector<std::string>;
    // In the masks, 0x02 also admits hidden entries, 0x04 system entries and 0x10 directories. Dot
    // names are hidden by default, so ".DOT", "." and ".." appear only with 0x12. LINK.C is listed
    // as the file it points to, while the dangling link and the FIFO are never listed.
    struct Case {
        const char* pattern;
        std::uint8_t mask;
        V names;
        bool needsXattrs;
    } cases[] = {
        {"*.C", 0x00, V{"A.C", "AB.C", "ABC.C", "B.C", "LINK.C"}, true},
        {"*.C", 0x02, V{"A.C", "AB.C", "ABC.C", "B.C", "HID.C", "LINK.C"}, true},
        {"*.C", 0x04, V{"A.C", "AB.C", "ABC.C", "B.C", "LINK.C", "SYS.C"}, true},
        {"*", 0x00, V{"NOEXT"}, false},
        {"*", 0x10, V{"NOEXT", "SUB"}, false},
        {"*.*", 0x00, V{"A.C", "AB.C", "ABC.C", "B.C", "F.TXT", "LINK.C", "NOEXT", "X.TAR.GZ"},
         true},
        {"*.*", 0x12,
         V{".", "..", ".DOT", "A.C", "AB.C", "ABC.C", "B.C", "F.TXT", "HID.C", "LINK.C", "NOEXT",
           "SUB", "X.TAR.GZ"},
         true},
        {"?.C", 0x00, V{"A.C", "B.C"}, false},
        {"A?.C", 0x00, V{"A.C", "AB.C"}, false},
        {"A*B.C", 0x00, V{"A.C", "AB.C", "ABC.C"}, false},
        {"A.B", 0x00, V{}, false},
        {"NOE.XT", 0x00, V{"NOEXT"}, false},
        {"*.GZ", 0x00, V{"X.TAR.GZ"}, false},
        {"*.TAR.GZ", 0x00, V{"X.TAR.GZ"}, false},
        {"x.*", 0x00, V{}, false},
        {"S*", 0x10, V{"SUB"}, false},
        {"a.c", 0x00, V{"A.C"}, false},
        {"DANGLING.C", 0xFF, V{}, false},
        {"FIFO.C", 0xFF, V{}, false},
        {"NONE.*", 0xFF, V{}, false},
    };
    for (const auto& c : cases) {
        if (c.needsXattrs && !xattrs) continue;
        // Standard error is captured to check the report about the FIFO.
        testing::internal::CaptureStderr();
        EXPECT_EQ(find(t.path, c.pattern, c.mask), c.names) << c.pattern << " mask " << int(c.mask);
        std::string err = testing::internal::GetCapturedStderr();
        // The FIFO must be reported as "not a regular file" exactly when the pattern would take
        // its name, and never otherwise.
        bool fifoMatches = dosMatchName(c.pattern, "FIFO.C");
        EXPECT_EQ(err.find("fifo.c: not a regular file") != std::string::npos, fifoMatches) << err;
    }
    // What a found entry says about itself.
    DosFind f;
    // A path without wildcards finds just that entry. A directory reports size 0 and only the
    // directory bit, and nothing follows it.
    ASSERT_TRUE(dosFindFirst((t.path + "/SUB").c_str(), 0x10, &f));
    EXPECT_EQ(f.attributes, DOS_ATTR_DIRECTORY);
    EXPECT_EQ(f.size, 0u);
    EXPECT_FALSE(dosFindNext(&f));
    dosFindClose(&f);
    ASSERT_TRUE(dosFindFirst((t.path + "/A.C").c_str(), 0, &f));
    EXPECT_EQ(f.size, 4u);
    // A file without a record shows the default attributes: archive alone.
    EXPECT_EQ(f.attributes, DOS_ATTR_ARCHIVE);
    std::uint16_t time, date;
    // The search must report the same packed time and date that dosGetTime gives for the file.
    ASSERT_TRUE(dosGetTime((t.path + "/A.C").c_str(), &time, &date));
    EXPECT_EQ(f.time, time);
    EXPECT_EQ(f.date, date);
    dosFindClose(&f);
    dosFindClose(&f);  // twice is harmless
    // A search in a missing directory fails at once rather than returning an empty result.
    EXPECT_FALSE(dosFindFirst((t.path + "/NOSUCHDIR/*.*").c_str(), 0xFF, &f));
}

TEST(DosFind, NamesOutsideTheCodePageAreReportedNotDropped) {
    TempDir t;
    // Only the UTF-8 a-umlaut name and the decomposed "cafe" name convert. The CJK name, the
    // backslash name and the name with terminal control bytes must each be reported on standard
    // error instead of being dropped silently.
    writeFile(t / "\xe6\x97\xa5\xe6\x9c\xac.txt", "cjk");
    writeFile(t / "\xc3\xa4.txt", "a-umlaut");
    writeFile(t / "back\\slash.txt", "bs");
    writeFile(t / "esc\x1b]2;x\x07.txt", "terminal control");
    writeFile(t / "cafe\xcc\x81.txt", "decomposed");
    testing::internal::CaptureStderr();
    std::vector<std::string> names = find(t.path, "*.TXT", 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The decomposed accent is composed and the name upper-cased. Sorting puts "CAF..." before the
    // byte 0x8E.
    EXPECT_EQ(names, (std::vector<std::string>{"CAF\x90.TXT", "\x8E.TXT"}));
    EXPECT_NE(err.find(t.path + "/\xe6\x97\xa5\xe6\x9c\xac.txt: name outside code page 437\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("back\\slash.txt: name holds a backslash\n"), std::string::npos) << err;
    EXPECT_NE(err.find("esc?]2;x?.txt"), std::string::npos) << err;  // shown, but harmless
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    // A pattern that would not take the name says nothing about it.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(find(t.path, "*.C", 0).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// --- attributes and times
// -------------------------------------------------------------------------

TEST(DosAttr, AttributesRoundTrip) {
    TempDir t;
    bool xattrs = xattrsWork(t.path);
    // Each value is a combination of read-only (0x01), hidden (0x02), system (0x04) and archive
    // (0x20).
    const std::uint8_t values[] = {0x00, 0x01, 0x02, 0x04, 0x20, 0x21, 0x22, 0x27, 0x07};
    for (std::uint8_t v : values) {
        // Without a record, only read-only round-trips, since it lives in the mode. Hidden, system
        // and archive then read back as the default archive alone. So here only 0x20 and 0x21 are
        // tried.
        if (!xattrs &&
            (v & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE)) != DOS_ATTR_ARCHIVE)
            continue;
        std::string name = t.path + "/F" + std::to_string(v);
        writeFile(name, "x");
        ASSERT_TRUE(dosSetAttr(name.c_str(), v));
        // 0xFF is a value no case expects, so a success that wrote nothing would show.
        std::uint8_t got = 0xFF;
        ASSERT_TRUE(dosGetAttr(name.c_str(), &got));
        EXPECT_EQ(got, v);
        // Read-only shows in the mode: no write bit for anyone.
        struct stat st;
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        // A write bit for any of owner, group or others (mask 0222) means not read-only, and no
        // write bit at all means read-only.
        EXPECT_EQ((st.st_mode & 0222) == 0, (v & DOS_ATTR_READONLY) != 0);
        // Clearing read-only must give back exactly the other bits and a writable mode.
        ASSERT_TRUE(dosSetAttr(name.c_str(), v & ~DOS_ATTR_READONLY));  // writable again
        ASSERT_TRUE(dosGetAttr(name.c_str(), &got));
        EXPECT_EQ(got, v & ~DOS_ATTR_READONLY);
    }
    // Defaults without a record: archive set, hidden for dot names; directories.
    writeFile(t / ".profile", "");
    mkdir((t / "dir").c_str(), 0755);
    std::uint8_t got;
    ASSERT_TRUE(dosGetAttr((t.path + "/.PROFILE").c_str(), &got));
    EXPECT_EQ(got, DOS_ATTR_HIDDEN | DOS_ATTR_ARCHIVE);
    ASSERT_TRUE(dosGetAttr((t.path + "/DIR").c_str(), &got));
    EXPECT_EQ(got, DOS_ATTR_DIRECTORY);
    ASSERT_TRUE(dosGetAttr((t.path + "/DIR/.").c_str(), &got));
    EXPECT_EQ(got, DOS_ATTR_DIRECTORY);
    // A missing file fails both ways rather than reporting a default.
    EXPECT_FALSE(dosGetAttr((t.path + "/MISSING").c_str(), &got));
    EXPECT_FALSE(dosSetAttr((t.path + "/MISSING").c_str(), 0));
    if (!xattrs) return;
    // A recorded value overrides the dot-name default, so the file is no longer hidden.
    ASSERT_TRUE(dosSetAttr((t.path + "/.PROFILE").c_str(), DOS_ATTR_ARCHIVE));  // un-hidden
    ASSERT_TRUE(dosGetAttr((t.path + "/.PROFILE").c_str(), &got));
    EXPECT_EQ(got, DOS_ATTR_ARCHIVE);
}

TEST(DosAttr, ArchiveBitComesBackAfterAWrite) {
    TempDir t;
    if (!xattrsWork(t.path)) GTEST_SKIP() << "no extended attributes here";
    std::string name = t.path + "/DATA.BIN";
    writeFile(t / "data.bin", "one");
    ASSERT_TRUE(dosSetAttr(name.c_str(), 0));
    ASSERT_TRUE(dosSetTime(name.c_str(), 0x6000, 0x5021));  // our own time change is no write
    std::uint8_t got;
    ASSERT_TRUE(dosGetAttr(name.c_str(), &got));
    EXPECT_EQ(got, 0);
    // Writing through the layer and closing must set the archive bit again over the recorded zero.
    DosFile* f = dosOpen(name.c_str(), DOS_WRITE_BIN);
    ASSERT_NE(f, nullptr);
    dosPuts(f, "two");
    ASSERT_EQ(dosClose(f), 0);
    ASSERT_TRUE(dosGetAttr(name.c_str(), &got));
    EXPECT_EQ(got, DOS_ATTR_ARCHIVE);
    // A time set after the write keeps the file marked as written.
    ASSERT_TRUE(dosSetTime(name.c_str(), 0x6000, 0x5021));
    ASSERT_TRUE(dosGetAttr(name.c_str(), &got));
    EXPECT_EQ(got, DOS_ATTR_ARCHIVE);
}

// A file opened with its description shows what dosGetAttr and dosGetTime show for it: the
// length, the defaults of a dot name, read-only, recorded bits; directories and missing files do
// not open.
TEST(DosAttr, OpenedFileDescribesItself) {
    TempDir t;
    bool xattrs = xattrsWork(t.path);
    writeFile(t / "plain.txt", "12345");
    writeFile(t / ".hidden", "");
    writeFile(t / "ro.txt", "r");
    writeFile(t / "sys.txt", "sys");
    // Read-only plus archive needs no record (mode plus default), so this runs without extended
    // attributes. Only SYS.TXT needs a record.
    ASSERT_TRUE(dosSetAttr((t.path + "/RO.TXT").c_str(), DOS_ATTR_READONLY | DOS_ATTR_ARCHIVE));
    if (xattrs) {
        ASSERT_TRUE(dosSetAttr((t.path + "/SYS.TXT").c_str(), DOS_ATTR_SYSTEM));
    }
    // Both spellings of plain.txt must describe the same file. Each name is compared with what
    // dosGetAttr, dosGetTime and the host file's bytes show.
    for (const char* name : {"PLAIN.TXT", "plain.txt", ".HIDDEN", "RO.TXT", "SYS.TXT"}) {
        SCOPED_TRACE(name);
        std::string path = t.path + "/" + name;
        std::uint8_t attributes;
        std::uint16_t time, date;
        ASSERT_TRUE(dosGetAttr(path.c_str(), &attributes));
        ASSERT_TRUE(dosGetTime(path.c_str(), &time, &date));
        DosFileFacts facts{};
        DosFile* f = dosOpenDescribed(path.c_str(), &facts);
        ASSERT_NE(f, nullptr);
        // The host path comes from the same mapping, so the length is the size of the file the
        // open actually found.
        EXPECT_EQ(facts.length, static_cast<std::int64_t>(readFile(hostPath(path)).size()));
        EXPECT_EQ(facts.attributes, attributes);
        EXPECT_EQ(facts.time, time);
        EXPECT_EQ(facts.date, date);
        EXPECT_EQ(readAll(f), readFile(hostPath(path)));
        EXPECT_EQ(dosClose(f), 0);
    }
    mkdir((t / "dir").c_str(), 0755);
    DosFileFacts facts{};
    EXPECT_EQ(dosOpenDescribed((t.path + "/DIR").c_str(), &facts), nullptr);
    EXPECT_EQ(dosOpenDescribed((t.path + "/MISSING").c_str(), &facts), nullptr);
    // The directory the user typed stands in for its upper-case form, even where that form
    // exists as spelt.
    writeFile(t / "Typed/F.TXT", "typed");
    writeFile(t / "TYPED/F.TXT", "other");
    dosPreferTyped((t.path + "/Typed/F.TXT").c_str(), (t.path + "/TYPED/F.TXT").c_str());
    DosFile* f = dosOpenDescribed((t.path + "/TYPED/F.TXT").c_str(), &facts);
    dosPreferTyped("F.TXT", "F.TXT");  // nothing pinned for the tests that follow
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(f), "typed");
    EXPECT_EQ(dosClose(f), 0);
}

TEST(DosAttr, TimesRoundTrip) {
    TempDir t;
    writeFile(t / "f.txt", "x");
    std::string name = t.path + "/F.TXT";
    // The time packs hour << 11, minute << 5 and seconds divided by two. The date packs (year -
    // 1980) << 9, month << 5 and day. For example, seconds field 28 is 56 seconds, and year field
    // 12 is 1992.
    struct Case {
        std::uint16_t time, date;
    } cases[] = {
        {0x0000, 0x0021},                                            // 1980-01-01 00:00:00
        {(12 << 11) | (34 << 5) | 28, (12 << 9) | (7 << 5) | 1},     // 1992-07-01 12:34:56
        {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},  // last DOS second
        {(6 << 11) | (0 << 5) | 1, (44 << 9) | (2 << 5) | 29},       // 2024-02-29 06:00:02
    };
    // Writable, read-only, and read-only with the archive bit clear (its record follows the time).
    const std::uint8_t attributes[] = {0x20, 0x21, 0x01};
    for (std::uint8_t want : attributes) {
        // 0x01 clears the archive bit, which needs a record, so it is tried only with extended
        // attributes.
        if (want == 0x01 && !xattrsWork(t.path)) continue;
        ASSERT_TRUE(dosSetAttr(name.c_str(), want));
        for (const auto& c : cases) {
            ASSERT_TRUE(dosSetTime(name.c_str(), c.time, c.date));
            // 1 is neither an expected time nor an expected date, so a call that wrote nothing
            // would fail the comparison.
            std::uint16_t time = 1, date = 1;
            ASSERT_TRUE(dosGetTime(name.c_str(), &time, &date));
            EXPECT_EQ(time, c.time);
            EXPECT_EQ(date, c.date);
        }
        std::uint8_t attr;
        ASSERT_TRUE(dosGetAttr(name.c_str(), &attr));
        // Several time changes must leave the attributes as set, and a read-only file must accept
        // them and stay read-only.
        EXPECT_EQ(attr, want);
    }
    ASSERT_TRUE(dosSetAttr(name.c_str(), 0x20));
    // Host times outside the DOS range, and odd seconds.
    struct Clamp {
        std::int64_t seconds;
        std::uint16_t time, date;
    } clamps[] = {
        {0, 0x0000, 0x0021},
        {dosTimeToHost(0, 0x0021) - 1, 0x0000, 0x0021},
        {dosTimeToHost(0, 0x0021) + 1, 0x0000, 0x0021},
        {dosTimeToHost(0, 0x0021) + 3, 0x0001, 0x0021},
        {dosTimeToHost((23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31) + 2,
         (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},
    };
    for (const auto& c : clamps) {
        // setMtime changes the host time directly, bypassing dosSetTime, so this checks how host
        // times are read.
        setMtime(t / "f.txt", c.seconds);
        std::uint16_t time, date;
        ASSERT_TRUE(dosGetTime(name.c_str(), &time, &date));
        EXPECT_EQ(time, c.time) << c.seconds;
        EXPECT_EQ(date, c.date) << c.seconds;
    }
    std::uint16_t time, date;
    mkdir((t / "dir").c_str(), 0755);
    // Directories carry no DOS time here: both reading and setting fail, as for a missing file.
    EXPECT_FALSE(dosGetTime((t.path + "/DIR").c_str(), &time, &date));
    EXPECT_FALSE(dosSetTime((t.path + "/DIR").c_str(), 0, 0x21));
    EXPECT_FALSE(dosGetTime((t.path + "/MISSING").c_str(), &time, &date));
    EXPECT_FALSE(dosSetTime((t.path + "/MISSING").c_str(), 0, 0x21));
    // Root ignores permission bits, so only an ordinary user can see that a file with mode 0 gives
    // no time.
    if (geteuid() != 0) {
        writeFile(t / "locked", "x");
        chmod((t / "locked").c_str(), 0);
        EXPECT_FALSE(dosGetTime((t.path + "/LOCKED").c_str(), &time, &date));
    }
}

// The same round trip for a user who is not root: the record of a read-only file needs write
// access lent for a moment, and the mode alone must keep a read-only file from being written.
TEST(DosAttr, ReadOnlyFilesOfAnOrdinaryUser) {
    if (geteuid() != 0) GTEST_SKIP() << "the other tests already run as an ordinary user";
    TempDir t;
    if (!xattrsWork(t.path)) GTEST_SKIP() << "no extended attributes here";
    const uid_t nobody = 65534;
    // The directory is given to the unprivileged user so that the child can create RO.TXT in it
    // after dropping root.
    ASSERT_EQ(chown(t.path.c_str(), nobody, nobody), 0);
    const std::string name = t.path + "/RO.TXT";
    RunResult r = inChild([&] {
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(10);
        DosFile* f = dosOpen(name.c_str(), DOS_WRITE_BIN);
        if (!f || !dosPuts(f, "data") || dosClose(f) != 0) _exit(11);
        if (!dosSetAttr(name.c_str(), DOS_ATTR_READONLY)) _exit(12);
        const std::uint16_t time = (9 << 11) | (30 << 5), date = (30 << 9) | (5 << 5) | 17;
        if (!dosSetTime(name.c_str(), time, date)) _exit(13);
        std::uint8_t attr = 0;
        std::uint16_t gotTime = 0, gotDate = 0;
        if (!dosGetAttr(name.c_str(), &attr) || attr != DOS_ATTR_READONLY) _exit(14);
        if (!dosGetTime(name.c_str(), &gotTime, &gotDate) || gotTime != time || gotDate != date)
            _exit(15);
        // Once the file is read-only, an open for writing must fail for this user on the mode
        // alone.
        if (dosOpen(name.c_str(), DOS_WRITE_BIN) != nullptr) _exit(16);
        if (!dosSetAttr(name.c_str(), DOS_ATTR_ARCHIVE)) _exit(17);
        _exit(0);
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// --- directory operations
// -------------------------------------------------------------------------

// Output files found one after another keep the directories of the last path open. Nothing a
// new walk would refuse or place elsewhere passes through the kept ones: a directory on the way
// that became a link is refused, one replaced by another directory is the new one, and a
// destination named "" is the current directory of each call.
TEST(DosOutFile, KeptWalkTrustsNothingANewWalkWouldNot) {
    TempDir t;
    mkdir((t / "outside").c_str(), 0755);
    mkdir((t / "one").c_str(), 0755);
    mkdir((t / "two").c_str(), 0755);
    // Places a small file at rel below dest; returns what the search found.
    auto place = [](const std::string& dest, const char* rel) {
        DosOutFile out;
        const DosOutFound found = dosOutFindKept(&out, dest.c_str(), rel);
        if (found != DOS_OUT_NEW && found != DOS_OUT_FILE) return found;
        DosFile* f = dosOutCreate(&out);
        EXPECT_NE(f, nullptr) << rel;
        if (f == nullptr) return DOS_OUT_FAILED;
        dosPuts(f, rel);
        EXPECT_TRUE(dosOutClose(&out, 0, 0x21, DOS_ATTR_ARCHIVE)) << rel;
        EXPECT_TRUE(dosOutPlace(&out)) << rel;
        return found;
    };
    const std::string dest = t.path + "/";
    EXPECT_EQ(place(dest, "SUB/A.TXT"), DOS_OUT_NEW);
    EXPECT_EQ(place(dest, "SUB/B.TXT"), DOS_OUT_NEW);
    EXPECT_EQ(place(dest, "SUB/B.TXT"), DOS_OUT_FILE);
    EXPECT_EQ(readFile(t / "sub/b.txt"), "SUB/B.TXT");
    // The directory moved away and a link put in its place.
    ASSERT_EQ(rename((t / "sub").c_str(), (t / "moved").c_str()), 0);
    ASSERT_EQ(symlink((t / "outside").c_str(), (t / "sub").c_str()), 0);
    EXPECT_EQ(place(dest, "SUB/C.TXT"), DOS_OUT_LINK);
    EXPECT_FALSE(fileExists(t / "outside/c.txt"));
    EXPECT_FALSE(fileExists(t / "moved/c.txt"));
    // Another directory under the name.
    ASSERT_EQ(unlink((t / "sub").c_str()), 0);
    ASSERT_EQ(mkdir((t / "sub").c_str(), 0755), 0);
    EXPECT_EQ(place(dest, "SUB/D.TXT"), DOS_OUT_NEW);
    EXPECT_TRUE(fileExists(t / "sub/d.txt"));
    EXPECT_FALSE(fileExists(t / "moved/d.txt"));
    // A link deeper on the way.
    EXPECT_EQ(place(dest, "P/Q/R.TXT"), DOS_OUT_NEW);
    ASSERT_EQ(rename((t / "p/q").c_str(), (t / "p/q2").c_str()), 0);
    ASSERT_EQ(symlink((t / "outside").c_str(), (t / "p/q").c_str()), 0);
    EXPECT_EQ(place(dest, "P/Q/S.TXT"), DOS_OUT_LINK);
    EXPECT_FALSE(fileExists(t / "outside/s.txt"));
    // The current directory as the destination.
    const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    ASSERT_EQ(chdir((t / "one").c_str()), 0);
    // The name cache is forgotten after each chdir so that no listing read under the previous
    // current directory is used. With the destination "", Y.TXT and Z.TXT must each land under the
    // directory current at their own call.
    dosForgetNameCache();
    EXPECT_EQ(place("", "X/Y.TXT"), DOS_OUT_NEW);
    ASSERT_EQ(chdir((t / "two").c_str()), 0);
    dosForgetNameCache();
    EXPECT_EQ(place("", "X/Z.TXT"), DOS_OUT_NEW);
    ASSERT_EQ(fchdir(home), 0);
    close(home);
    dosForgetNameCache();
    EXPECT_TRUE(fileExists(t / "one/x/y.txt"));
    EXPECT_TRUE(fileExists(t / "two/x/z.txt"));
    EXPECT_FALSE(fileExists(t / "one/x/z.txt"));
}

// The directory listing behind the kept walk takes in the names it makes itself without reading
// the directory again, yet still sees a name another program made there afterwards.
TEST(DosOutFile, KeptWalkSeesNamesMadeByOthersAfterItsOwn) {
    TempDir t;
    const std::string dest = t.path + "/";
    DosOutFile out;
    // The layer creates SUB and A.TXT itself, and so records those names in its listing.
    ASSERT_EQ(dosOutFindKept(&out, dest.c_str(), "SUB/A.TXT"), DOS_OUT_NEW);
    DosFile* f = dosOutCreate(&out);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(dosOutClose(&out, 0, 0x21, DOS_ATTR_ARCHIVE));
    EXPECT_TRUE(dosOutPlace(&out));
    writeFile(t / "sub/B.txt", "theirs");
    // The directory's time is set 1000 seconds ahead so that it no longer matches the time the
    // layer knew after its own change, which makes B.txt visible.
    const timespec later[2] = {{time(nullptr) + 1000, 0}, {time(nullptr) + 1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (t / "sub").c_str(), later, 0), 0);  // a change after ours
    EXPECT_EQ(dosOutFindKept(&out, dest.c_str(), "SUB/A.TXT"), DOS_OUT_FILE);
    // A FILE result that was not created must be discarded before the DosOutFile is used for the
    // next search.
    dosOutDiscard(&out);
    EXPECT_EQ(dosOutFindKept(&out, dest.c_str(), "SUB/B.TXT"), DOS_OUT_FILE);
    // The name found is the host spelling "B.txt", not the upper-case DOS form that was asked for.
    EXPECT_STREQ(out.name, "B.txt");
    dosOutDiscard(&out);
    // Forgetting the cache keeps this directory's listing from reaching later tests.
    dosForgetNameCache();
}

// A new file is made at its name only where nothing stands: whatever appears at the name after
// the search (a link to a file outside, another file) is replaced, never written through. An
// unfinished file leaves nothing behind, open or closed, and one that lost its name to another
// file meanwhile takes nothing with it.
TEST(DosOutFile, NewFileAtItsNameOrNothing) {
    // afterFind changes the name between the search and the creation. finish ends the output. left
    // is the content expected at out/new.txt, with nullptr meaning nothing there.
    struct Case {
        const char* label;
        std::function<void(const std::string& name)> afterFind;  // before the file is made
        std::function<void(DosOutFile* out)> finish;
        const char* left;  // the name's contents afterwards, nullptr: nothing there
    };
    auto placed = [](DosOutFile* out) {
        EXPECT_TRUE(dosOutClose(out, 0, 0x21, DOS_ATTR_ARCHIVE));
        EXPECT_TRUE(dosOutPlace(out));
    };
    auto none = [](const std::string&) {};
    const Case cases[] = {
        {"nothing appears", none, placed, "new"},
        {"a link to a file outside appears",
         [](const std::string& name) { EXPECT_EQ(symlink("../outside/t", name.c_str()), 0); },
         placed, "new"},
        {"another file appears", [](const std::string& name) { writeFile(name, "theirs"); }, placed,
         "new"},
        {"dropped while open", none, [](DosOutFile* out) { dosOutDiscard(out); }, nullptr},
        {"dropped once closed", none,
         [](DosOutFile* out) {
             EXPECT_TRUE(dosOutClose(out, 0, 0x21, DOS_ATTR_ARCHIVE));
             dosOutDiscard(out);
         },
         nullptr},
        {"dropped after another file took the name", none,
         [](DosOutFile* out) {
             writeFile("theirs.tmp", "theirs");
             // The relative "theirs.tmp" resolves inside the temporary directory, which is current
             // during the case. Renaming it into the output directory under out->name puts another
             // file at the name before the discard.
             EXPECT_EQ(renameat(AT_FDCWD, "theirs.tmp", out->dirFd, out->name), 0);
             dosOutDiscard(out);
         },
         "theirs"},
    };
    // Each case uses a new temporary tree, so that earlier cases leave nothing behind in this one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        mkdir((t / "outside").c_str(), 0755);
        writeFile(t / "outside/t", "target");
        mkdir((t / "out").c_str(), 0755);
        const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(home, 0);
        ASSERT_EQ(chdir(t.path.c_str()), 0);
        DosOutFile out;
        // dosOutFind, not the kept form, finds nothing at NEW.TXT. afterFind then acts on the
        // lower-case host name the file will be created under.
        ASSERT_EQ(dosOutFind(&out, (t.path + "/OUT/").c_str(), "NEW.TXT"), DOS_OUT_NEW);
        c.afterFind(t / "out/new.txt");
        DosFile* f = dosOutCreate(&out);
        ASSERT_NE(f, nullptr);
        dosPuts(f, "new");
        c.finish(&out);
        dosOutDiscard(&out);  // safe to repeat
        ASSERT_EQ(fchdir(home), 0);
        close(home);
        dosForgetNameCache();
        // snapshotTree lists every path under the tree with its content or "<dir>". So besides the
        // name's content, this also proves that outside/t was not written through and that no
        // extra file remains anywhere in the tree.
        std::map<std::string, std::string> expected = {
            {"out", "<dir>"}, {"outside", "<dir>"}, {"outside/t", "target"}};
        if (c.left != nullptr) expected["out/new.txt"] = c.left;
        EXPECT_EQ(snapshotTree(t.path), expected);
    }
}

TEST(DosDir, RenameDeleteSameFileAndCurrentDirectory) {
    TempDir t;
    writeFile(t / "old.txt", "old");
    writeFile(t / "Target.Txt", "target");
    writeFile(t / "ro.txt", "ro");
    const std::string d = t.path;
    // The target exists as "Target.Txt" and is found case-insensitively. It is replaced and keeps
    // its host spelling.
    EXPECT_TRUE(dosRename((d + "/OLD.TXT").c_str(), (d + "/TARGET.TXT").c_str()));  // replaces
    EXPECT_EQ(readFile(t / "Target.Txt"), "old");
    EXPECT_FALSE(fileExists(t / "old.txt"));
    // The source is gone after the first rename, so a second rename fails.
    EXPECT_FALSE(dosRename((d + "/OLD.TXT").c_str(), (d + "/X.TXT").c_str()));
    // The two names differ only in case and resolve to the same file. A different file or a
    // missing one is never the same.
    EXPECT_TRUE(dosSameFile((d + "/TARGET.TXT").c_str(), (d + "/target.txt").c_str()));
    EXPECT_FALSE(dosSameFile((d + "/TARGET.TXT").c_str(), (d + "/RO.TXT").c_str()));
    EXPECT_FALSE(dosSameFile((d + "/TARGET.TXT").c_str(), (d + "/MISSING").c_str()));
    ASSERT_TRUE(dosSetAttr((d + "/RO.TXT").c_str(), DOS_ATTR_READONLY));
    EXPECT_FALSE(dosDelete((d + "/RO.TXT").c_str()));  // read-only stays, as on DOS
    EXPECT_EQ(dosOpen((d + "/RO.TXT").c_str(), DOS_WRITE_BIN), nullptr);
    EXPECT_EQ(readFile(t / "ro.txt"), "ro");
    EXPECT_FALSE(dosDelete((d + "/MISSING").c_str()));
    EXPECT_TRUE(dosMkdir((d + "/SUB").c_str()));
    EXPECT_FALSE(dosMkdir((d + "/sub").c_str()));
    EXPECT_FALSE(dosDelete((d + "/SUB").c_str()));

    char saved[DOS_PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // Writing .keep creates both directories. The inner name is UTF-8, so it must come back in
    // CP437.
    writeFile(t / "Mixed/\xc3\xa4x/.keep", "");
    ASSERT_EQ(chdir((t / "Mixed/\xc3\xa4x").c_str()), 0);
    char cur[DOS_PATH_MAX];
    // All calls are made before any assertion, and the old directory is restored first. A failing
    // ASSERT returns from the test and would otherwise leave the process in the temporary
    // directory.
    bool ok = dosGetCurDir(cur, sizeof cur, '\\');
    char tiny[4];
    bool tooSmall = dosGetCurDir(tiny, sizeof tiny, '/');
    ASSERT_EQ(chdir("/"), 0);
    char root[8];
    bool rootOk = dosGetCurDir(root, sizeof root, '/');
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_TRUE(ok);
    // The expected path is the absolute host path without its leading slash and without a drive.
    // Each byte is upper-cased in CP437 and each slash is turned into the separator passed, here
    // '\\'.
    std::string expected = d.substr(1) + "/MIXED/\x8EX";
    for (char& c : expected) {
        if (c == '/')
            c = '\\';
        else
            c = static_cast<char>(cp437Upper(static_cast<std::uint8_t>(c)));
    }
    EXPECT_EQ(std::string(cur), expected);
    EXPECT_FALSE(tooSmall);
    EXPECT_TRUE(rootOk);
    // At "/" nothing is left after the leading slash, so the result is the empty string.
    EXPECT_STREQ(root, "");
}

// --- streams ------------------------------------------------------------------------------------

TEST(DosStreams, WriteSeekRewriteAndReadBack) {
    TempDir t;
    std::string name = t.path + "/STREAM.BIN";
    std::string expect;
    // The mixed pattern of 100000 bytes lets a byte that is misplaced or lost show up in the final
    // comparison.
    for (int i = 0; i < 100000; ++i) expect.push_back(static_cast<char>(i * 7 + (i >> 8)));
    DosFile* f = dosOpen(name.c_str(), DOS_WRITE_BIN);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->writing);
    for (int i = 0; i < 1000; ++i) dosPutc(f, expect[i]);
    EXPECT_EQ(dosWrite(f, expect.data() + 1000, 50000), 50000u);  // bigger than the buffer
    EXPECT_EQ(dosWrite(f, expect.data() + 51000, 49000), 49000u);
    // Tell and length count bytes still in the buffer, not only those already written.
    EXPECT_EQ(dosTell(f), 100000);
    EXPECT_EQ(dosLength(f), 100000);
    ASSERT_TRUE(dosSeek(f, 10, DOS_SEEK_SET));  // rewrite a header in place
    dosPuts(f, "HEAD");
    expect.replace(10, 4, "HEAD");
    ASSERT_TRUE(dosSeek(f, 0, DOS_SEEK_END));
    dosPuts(f, "tail");
    expect += "tail";
    EXPECT_TRUE(dosSync(f));
    EXPECT_EQ(dosClose(f), 0);
    // The file was created under the lower-case host name, since STREAM.BIN is written entirely in
    // upper case.
    EXPECT_EQ(readFile(t / "stream.bin"), expect);

    // Read back with a caller's small buffer, byte by byte, by read-ahead, and in large reads.
    unsigned char small[7];
    f = dosOpen(name.c_str(), DOS_READ_BIN);
    ASSERT_NE(f, nullptr);
    // With the caller's 7-byte buffer, each fill reads at most 7 bytes.
    dosSetBuffer(f, small, sizeof small);
    EXPECT_EQ(dosLength(f), static_cast<std::int64_t>(expect.size()));
    std::string got;
    for (int i = 0; i < 18; ++i) got.push_back(static_cast<char>(dosGetc(f)));
    std::uint32_t avail;
    const unsigned char* ahead = dosReadAhead(f, &avail);
    ASSERT_EQ(avail, 3u);  // 18 of 21 bytes taken from three fills of 7
    got.push_back(static_cast<char>(ahead[0]));
    dosConsume(f, 1);
    // After consuming one byte, 2 bytes remain. The fill moves them to the front and tops the
    // buffer up to all 7.
    ASSERT_TRUE(dosFill(f));  // the two bytes not taken stay in front of the new ones
    ahead = dosReadAhead(f, &avail);
    EXPECT_EQ(avail, sizeof small);
    got.append(reinterpret_cast<const char*>(ahead), avail);
    dosConsume(f, avail);
    std::vector<char> big(expect.size());
    // Asking for the whole file size returns only the bytes left, which is less than asked for.
    std::uint32_t n = dosRead(f, big.data(), static_cast<std::uint32_t>(big.size()));
    got.append(big.data(), n);
    EXPECT_EQ(got, expect);
    EXPECT_EQ(dosGetc(f), -1);
    EXPECT_TRUE(dosEof(f));
    ASSERT_TRUE(dosSeek(f, -4, DOS_SEEK_END));
    EXPECT_EQ(readAll(f), "tail");
    ASSERT_TRUE(dosSeek(f, 10, DOS_SEEK_SET));
    char head[4];
    EXPECT_EQ(dosRead(f, head, 4), 4u);
    EXPECT_EQ(std::string(head, 4), "HEAD");
    ASSERT_TRUE(dosSeek(f, 2, DOS_SEEK_CUR));
    EXPECT_EQ(dosTell(f), 16);
    EXPECT_EQ(dosGetc(f), static_cast<unsigned char>(expect[16]));
    // A negative position is refused without setting the stream's error flag.
    EXPECT_FALSE(dosSeek(f, -100, DOS_SEEK_SET));
    EXPECT_FALSE(dosError(f));
    EXPECT_EQ(dosClose(f), 0);

    EXPECT_EQ(dosOpen((t.path + "/MISSING").c_str(), DOS_READ_BIN), nullptr);
    EXPECT_EQ(dosOpen(t.path.c_str(), DOS_READ_BIN), nullptr);  // directories do not open
}

// Seeks back into bytes still buffered (a header rewritten behind its data) move only in the
// buffer: whatever follows (more writes, a fill of the buffer, a write larger than it, a seek
// out of it, the close) leaves the file as plain writes and seeks would.
TEST(DosStreams, SeeksWithinTheWriteBuffer) {
    TempDir t;
    struct Step {
        // The steps run against the real stream and against model, a plain string written at
        // position at.
        char op;  // 'w': write n bytes of c, 's': seek to n, 'l': check length and tell
        std::uint32_t n;
        char c;
    };
    using Steps = std::vector<Step>;
    // Case one: 5 'h' and 6 'd' fill positions 0 to 10. Going back to 0 and writing 5 'H' leaves
    // length 11. Seeking to 11 and writing 3 't' then gives a 14-byte file.
    const struct Case {
        const char* label;
        Steps steps;
    } cases[] = {
        {"header rewritten, end again",
         {{'w', 5, 'h'},
          {'w', 6, 'd'},
          {'s', 0, 0},
          {'w', 5, 'H'},
          {'l', 0, 0},
          {'s', 11, 0},
          {'w', 3, 't'}}},
        {"closed while back", {{'w', 9, 'a'}, {'s', 2, 0}, {'w', 2, 'B'}, {'l', 0, 0}}},
        {"buffer fills while back", {{'w', 12, 'a'}, {'s', 4, 0}, {'w', 20, 'B'}, {'w', 3, 'c'}}},
        {"write past the old end", {{'w', 8, 'a'}, {'s', 6, 0}, {'w', 5, 'B'}, {'l', 0, 0}}},
        {"large write while back", {{'w', 10, 'a'}, {'s', 3, 0}, {'w', 40, 'B'}, {'l', 0, 0}}},
        {"seek out of the buffer",
         {{'w', 30, 'a'},
          {'w', 5, 'b'},
          {'s', 2, 0},
          {'w', 2, 'C'},
          {'s', 33, 0},
          {'w', 1, 'D'},
          {'s', 35, 0},
          {'w', 2, 'e'}}},
        {"large write from the buffer's start",
         {{'w', 10, 'a'},
          {'w', 10, 'a'},
          {'s', 16, 0},
          {'w', 40, 'B'},
          {'w', 2, 'c'},
          {'l', 0, 0}}},
        {"seek back twice",
         {{'w', 10, 'a'}, {'s', 8, 0}, {'s', 1, 0}, {'w', 1, 'B'}, {'s', 10, 0}, {'w', 1, 'c'}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string name = t.path + "/SEEK.BIN", model;
        std::size_t at = 0;
        unsigned char buffer[16];
        DosFile* f = dosOpen(name.c_str(), DOS_WRITE_BIN);
        ASSERT_NE(f, nullptr);
        // The 16-byte buffer is smaller than several of the writes (20, 40), so fills and large
        // writes happen while a seek-back is pending.
        dosSetBuffer(f, buffer, sizeof buffer);
        for (const Step& s : c.steps) {
            if (s.op == 'w') {
                std::string bytes(s.n, s.c);
                ASSERT_EQ(dosWrite(f, bytes.data(), s.n), s.n);
                // A write past the model's end first extends it. Only then does replace overwrite
                // the n bytes at the position.
                if (model.size() < at + s.n) model.resize(at + s.n);
                model.replace(at, s.n, bytes);
                at += s.n;
            } else if (s.op == 's') {
                ASSERT_TRUE(dosSeek(f, s.n, DOS_SEEK_SET));
                at = s.n;
            }
            // The position is checked after every step, and the 'l' step also checks the length
            // against the model.
            EXPECT_EQ(dosTell(f), static_cast<std::int64_t>(at));
            if (s.op == 'l') {
                EXPECT_EQ(dosLength(f), static_cast<std::int64_t>(model.size()));
            }
        }
        EXPECT_EQ(dosClose(f), 0);
        EXPECT_EQ(readFile(t / "seek.bin"), model);
    }
}

TEST(DosStreams, TextModeAndLines) {
    TempDir t;
    // In text mode, CR LF reads as LF, while a lone CR is kept. Ctrl-Z (0x1A) ends the input, so
    // "after" is never read.
    writeFile(t / "t.txt",
              "one\r\ntwo\rthree\n\r\n\r\x1A"
              "after");
    // Buffers of 1 to 3 bytes force the CR and the LF of a pair into separate fills.
    for (std::uint32_t size : {1u, 2u, 3u, 4096u}) {
        DosFile* f = dosOpen((t.path + "/T.TXT").c_str(), DOS_READ_TEXT);
        ASSERT_NE(f, nullptr);
        std::vector<unsigned char> buf(size);
        dosSetBuffer(f, buf.data(), size);
        EXPECT_EQ(readAll(f), "one\ntwo\rthree\n\n\r") << size;
        EXPECT_EQ(dosGetc(f), -1);  // Ctrl-Z stays the end
        EXPECT_EQ(dosClose(f), 0);
    }
    writeFile(t / "lines.txt", "first\r\nsecond line\nlast");
    DosFile* f = dosOpen((t.path + "/LINES.TXT").c_str(), DOS_READ_TEXT);
    ASSERT_NE(f, nullptr);
    // An 8-byte buffer holds at most 7 characters, so "second line\n" comes back in two reads:
    // "second " and "line\n". The last line has no newline.
    char line[8];
    const char* expected[] = {"first\n", "second ", "line\n", "last"};
    for (const char* e : expected) {
        ASSERT_NE(dosReadLine(f, line, sizeof line), nullptr);
        EXPECT_STREQ(line, e);
    }
    EXPECT_EQ(dosReadLine(f, line, sizeof line), nullptr);
    dosClose(f);
    f = dosOpen((t.path + "/OUT.TXT").c_str(), DOS_WRITE_TEXT);
    ASSERT_NE(f, nullptr);
    dosPuts(f, "a\nb\n");
    dosClose(f);
    // Writing in text mode adds no CR before LF.
    EXPECT_EQ(readFile(t / "out.txt"), "a\nb\n");  // LF stays LF
}

TEST(DosStreams, MemoryStreams) {
    const char data[] = "0123456789";
    // The stream reads the caller's 10 bytes, without the string's terminator.
    DosFile* r = dosMemOpen(data, 10);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(dosGetc(r), '0');
    EXPECT_EQ(dosLength(r), 10);
    ASSERT_TRUE(dosSeek(r, -3, DOS_SEEK_END));
    char three[5];
    // Asking for 5 bytes at 3 before the end returns the 3 that remain.
    EXPECT_EQ(dosRead(r, three, 5), 3u);
    EXPECT_EQ(std::string(three, 3), "789");
    EXPECT_EQ(dosGetc(r), -1);
    EXPECT_FALSE(dosFill(r));
    ASSERT_TRUE(dosSeek(r, 5, DOS_SEEK_SET));
    EXPECT_EQ(dosTell(r), 5);
    EXPECT_EQ(dosGetc(r), '5');
    EXPECT_EQ(dosClose(r), 0);

    // A created memory stream grows as it is written, and dosMemData returns its bytes and size.
    DosFile* w = dosMemCreate();
    ASSERT_NE(w, nullptr);
    std::string expect;
    for (int i = 0; i < 20000; ++i) {
        dosPutc(w, 'a' + i % 26);
        expect.push_back(static_cast<char>('a' + i % 26));
    }
    ASSERT_TRUE(dosSeek(w, 2, DOS_SEEK_SET));
    dosPuts(w, "XY");
    expect.replace(2, 2, "XY");
    ASSERT_TRUE(dosSeek(w, 0, DOS_SEEK_END));
    dosPuts(w, "!");
    expect += "!";
    std::uint32_t size;
    const unsigned char* bytes = dosMemData(w, &size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size), expect);
    ASSERT_TRUE(dosSeek(w, 5, DOS_SEEK_END));  // past the end: the gap is zeros
    dosPutc(w, 'z');
    bytes = dosMemData(w, &size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size),
              expect + std::string(5, '\0') + "z");
    EXPECT_EQ(dosClose(w), 0);
}

TEST(DosStreams, LockingAndFailures) {
    TempDir t;
    // A name containing '$' checks that such characters pass through the name mapping.
    std::string name = t.path + "/$TKAR$TK.TUK";
    DosFile* a = dosOpen(name.c_str(), DOS_WRITE_BIN);
    ASSERT_NE(a, nullptr);
    // Only one of two streams on the same file may hold the lock.
    EXPECT_TRUE(dosTryLock(a));
    DosFile* b = dosOpen(name.c_str(), DOS_READ_BIN);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(dosTryLock(b));
    EXPECT_EQ(dosClose(a), 0);  // the lock goes with the close
    EXPECT_TRUE(dosTryLock(b));
    EXPECT_EQ(dosClose(b), 0);

    // Every write to /dev/full fails. The short text stays buffered, so the failure appears only
    // at the close.
    DosFile* full = dosOpen("/dev/full", DOS_WRITE_BIN);
    ASSERT_NE(full, nullptr);
    dosPuts(full, "lost");
    EXPECT_EQ(dosClose(full), -1);  // the failed flush is reported
    full = dosOpen("/dev/full", DOS_WRITE_BIN);
    ASSERT_NE(full, nullptr);
    std::string big(100000, 'x');
    // A write larger than the buffer reaches the device at once, comes back short, and sets the
    // error flag.
    EXPECT_LT(dosWrite(full, big.data(), static_cast<std::uint32_t>(big.size())), big.size());
    EXPECT_TRUE(dosError(full));
    EXPECT_EQ(dosClose(full), -1);
}

TEST(DosStreams, WriteBehindKeepsTheBytesAndTheFailures) {
    // Written in pieces, past several write-back steps, as the archive writer does.
    std::string data(5u << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + (i >> 12));
    // Writes pieces of 300000 + done % 7000 bytes, so the pieces vary in length. between is called
    // after each piece, and the lambda returns false at the first short write.
    const auto writeAll = [&](DosFile* f, const std::function<void(std::size_t)>& between) {
        for (std::size_t done = 0; done < data.size();) {
            const std::uint32_t n = static_cast<std::uint32_t>(
                std::min<std::size_t>(data.size() - done, 300000 + done % 7000));
            if (dosWrite(f, data.data() + done, n) != n) return false;
            done += n;
            between(done);
        }
        return true;
    };
    TempDir t;

    // A regular file, rewritten behind the bytes on their way to storage, and cut short by
    // another process while it is written: the bytes after the cut land where they were written.
    const std::string name = t.path + "/behind.bin";
    DosFile* f = dosOpen(name.c_str(), DOS_WRITE_BIN);
    ASSERT_NE(f, nullptr);
    dosWriteBehind(f);
    std::string expect = data;
    bool cut = false;
    ASSERT_TRUE(writeAll(f, [&](std::size_t done) {
        // Only one cut is made, once 2 MiB have been written. The flush puts the bytes written so
        // far into the file before truncate cuts it to 4096 bytes. Later writes land at their own
        // offsets, leaving zeros from 4096 up to the cut point.
        if (done < (2u << 20) || cut) return;
        ASSERT_TRUE(dosFlush(f));
        ASSERT_EQ(truncate(name.c_str(), 4096), 0);
        std::fill(expect.begin() + 4096, expect.begin() + static_cast<std::ptrdiff_t>(done), '\0');
        cut = true;
    }));
    ASSERT_TRUE(dosSeek(f, 10, DOS_SEEK_SET));
    dosPuts(f, "HEAD");
    expect.replace(10, 4, "HEAD");
    EXPECT_TRUE(dosSync(f));
    EXPECT_EQ(dosClose(f), 0);
    EXPECT_EQ(readFile(name), expect);

    // Outputs the host writes back nothing for, and one that fails.
    int ends[2];
    // A thread drains the pipe so that writes do not block once the pipe is full.
    ASSERT_EQ(pipe(ends), 0);
    std::thread drain([&] {
        char sink[65536];
        while (read(ends[0], sink, sizeof sink) > 0) {
        }
    });
    struct Case {
        const char* what;
        DosFile* file;
        bool fails;
    } cases[] = {
        {"pipe", hostFileFromFd(ends[1], DOS_WRITE_BIN), false},
        {"/dev/null", dosOpen("/dev/null", DOS_WRITE_BIN), false},
        {"/dev/full", dosOpen("/dev/full", DOS_WRITE_BIN), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.file, nullptr);
        dosWriteBehind(c.file);
        EXPECT_EQ(writeAll(c.file, [](std::size_t) {}), !c.fails);
        EXPECT_EQ(dosSync(c.file), !c.fails);
        EXPECT_EQ(dosClose(c.file), c.fails ? -1 : 0);
    }
    drain.join();  // the pipe's close ended it
    close(ends[0]);
}

// --- country, clock, own path, interrupt ---------------------------------------------------------

TEST(DosCountry, FromFormatsAndLocales) {
    // Each case gives the locale's date and time formats and the expected country fields. Date
    // order 0 is month first, 1 is day first and 2 is year first. A separator outside CP437 falls
    // back to '/', while one inside is converted to its CP437 byte. %p or %r means a 12-hour
    // clock, and empty formats give the defaults.
    struct Case {
        const char *date, *time;
        std::uint16_t order;
        char dateSep, timeSep;
        std::uint16_t clock24;
    } cases[] = {
        {"%m/%d/%y", "%H:%M:%S", 0, '/', ':', 1},
        {"%d.%m.%Y", "%H:%M:%S", 1, '.', ':', 1},
        {"%Y-%m-%d", "%H.%M.%S", 2, '-', '.', 1},
        {"%F", "%T", 2, '-', ':', 1},
        {"%D", "%r", 0, '/', ':', 0},
        {"%e/%-m/%Y", "%l:%M:%S %p", 1, '/', ':', 0},
        {"%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5", "%H\xe6\x99\x82%M", 2, '/', ':',
         1},                                                     // not in CP437
        {"%d\xc2\xb7%m\xc2\xb7%Y", "%H:%M", 1, '\xfa', ':', 1},  // middle dot
        {"", "", 0, '/', ':', 1},
    };
    for (const auto& c : cases) {
        DosCountry out{};
        countryFromFormats(c.date, c.time, &out);
        EXPECT_EQ(out.dateOrder, c.order) << c.date;
        EXPECT_EQ(out.dateSep, c.dateSep) << c.date;
        EXPECT_EQ(out.timeSep, c.timeSep) << c.time;
        EXPECT_EQ(out.clock24, c.clock24) << c.time;
    }
    for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
        // Locales the host lacks are skipped. All three must give the defaults, and only C.UTF-8
        // counts as UTF-8.
        if (!setlocale(LC_ALL, locale)) continue;
        DosCountry out{};
        dosGetCountry(&out);
        EXPECT_EQ(out.dateOrder, 0) << locale;
        EXPECT_EQ(out.dateSep, '/') << locale;
        EXPECT_EQ(out.timeSep, ':') << locale;
        EXPECT_EQ(out.clock24, 1) << locale;
        EXPECT_EQ(dosLocaleIsUtf8(), std::strcmp(locale, "C.UTF-8") == 0) << locale;
    }
    // The locale is reset so that later tests start from C.
    setlocale(LC_ALL, "C");
    EXPECT_EQ(dosSwitchChar(), '-');
}

TEST(DosConsole, TicksAndOwnPath) {
    std::uint32_t ticks = dosTicks();
    EXPECT_LT(ticks, DOS_TICKS_PER_DAY);
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // The expected count is the seconds since local midnight, scaled by the factor on this line.
    double expected = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1193180.0 / 65536;
    // The check is skipped during the first minute after midnight, where the count may have
    // restarted between the two readings. The tolerance is 40 ticks.
    if (local.tm_hour != 0 || local.tm_min != 0) {
        EXPECT_NEAR(ticks, expected, 40);
    }
    char own[DOS_PATH_MAX];
    // The third argument is not used in finding the program's path.
    ASSERT_TRUE(dosOwnPath(own, sizeof own, "ignored"));
    // rfind with position 0 checks only for a match at the start, so this is a prefix test.
    EXPECT_EQ(leaf(own).rfind("test_dos", 0), 0u) << own;  // also the sanitizer build's name
    char tiny[4];
    EXPECT_FALSE(dosOwnPath(tiny, sizeof tiny, "x"));
}

TEST(DosConsole, WithoutTerminalTheConsoleIsStandardError) {
    for (const char* locale : {"C", "C.UTF-8"}) {
        // Bytes written to dosStdout reach standard output only when dosExit flushes them.
        // dosConsoleWrite goes to standard error: raw in the C locale, converted to UTF-8 in a
        // UTF-8 locale.
        RunResult r = inChild([locale] {
            setlocale(LC_ALL, locale);
            dosPuts(dosStdout(), "kept in the buffer until the exit");
            dosConsoleWrite("\x84\xFA\r\n", 4);
            dosExit(3);
        });
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.out, "kept in the buffer until the exit");
        EXPECT_EQ(r.err, std::strcmp(locale, "C") == 0 ? "\x84\xFA\r\n" : "\xc3\xa4\xc2\xb7\r\n")
            << locale;
    }
}

TEST(DosConsole, KeyFromStandardInput) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int savedIn = dup(0);
    // Standard input is replaced by a pipe holding "yA". The writing end is closed so that the
    // third read sees the end of input.
    ASSERT_EQ(dup2(pipeFds[0], 0), 0);
    ASSERT_EQ(write(pipeFds[1], "yA", 2), 2);
    close(pipeFds[1]);
    int first = dosReadKey(), second = dosReadKey(), atEnd = dosReadKey();
    // Standard input is restored before the checks, so that a failure does not leave it on the
    // pipe.
    dup2(savedIn, 0);
    close(savedIn);
    close(pipeFds[0]);
    EXPECT_EQ(first, 'y');
    EXPECT_EQ(second, 'A');
    EXPECT_EQ(atEnd, 0);  // end of input is an ordinary "no"
}

namespace {
// The counters are volatile because signal handlers change them.
volatile int hookCalls;
volatile int previousCalls;
void countHook() {
    hookCalls = hookCalls + 1;
}
void previousHandler(int) {
    previousCalls = previousCalls + 1;
}
}  // namespace

TEST(DosInterrupt, HookCountsAndUnhookRestores) {
    struct sigaction prev {};
    prev.sa_handler = previousHandler;
    sigemptyset(&prev.sa_mask);
    struct sigaction before[3];
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int i = 0; i < 3; ++i) sigaction(signals[i], &prev, &before[i]);
    hookCalls = 0;
    previousCalls = 0;
    dosHookInterrupt(countHook);
    // While hooked, each signal must reach the hook only, never the previous handler.
    for (int s : signals) raise(s);
    EXPECT_EQ(hookCalls, 3);
    EXPECT_EQ(previousCalls, 0);
    dosUnhookInterrupt();
    for (int i = 0; i < 3; ++i) {
        struct sigaction now {};
        // Unhooking must restore the previous handler, including its flags, which did not include
        // SA_RESTART.
        sigaction(signals[i], nullptr, &now);
        EXPECT_EQ(now.sa_handler, previousHandler);
        EXPECT_EQ(now.sa_flags & SA_RESTART, 0);
    }
    raise(SIGINT);
    EXPECT_EQ(previousCalls, 1);
    EXPECT_EQ(hookCalls, 3);
    for (int i = 0; i < 3; ++i) sigaction(signals[i], &before[i], nullptr);
}

// Text shown on a screen never carries control bytes that could steer the terminal.
TEST(DosDisplay, ControlBytesBecomeVisible) {
    // In the C locale, ESC, BEL and DEL become '?', while tab, CR, LF, backspace and high bytes
    // pass unchanged. In a UTF-8 locale, control bytes become the UTF-8 form of a visible
    // character, and high bytes are converted too.
    struct Case {
        const char* locale;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"C", "a\x1b[2Jb\tc\r\n\b", "a?[2Jb\tc\r\n\b"},
        {"C", std::string("x\x07\x7f\xfa", 4), std::string("x??\xfa", 4)},
        {"C.UTF-8", "a\x1b[2Jb\tc\r\n", "a\xe2\x86\x90[2Jb\tc\r\n"},
        {"C.UTF-8", std::string("\x01\x7f\xfa", 3), "\xe2\x98\xba\xe2\x8c\x82\xc2\xb7"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(setlocale(LC_ALL, c.locale), nullptr) << c.locale;
        char out[64];
        // n is the number of bytes written to out. The output is not compared as a C string.
        std::size_t n = dosDisplayText(c.in.data(), c.in.size(), out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.out) << c.locale;
    }
    setlocale(LC_ALL, "C");
}
