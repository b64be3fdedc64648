// Hostile archives, crafted byte by byte: stored names that climb out of the destination, absolute
// and drive-prefixed names, over-long and control-byte names, names that differ only in case or
// name the archive itself, an overlong stored comment; symbolic links planted in the destination
// or at the temporary file names; pipes and hard links at the output path, directories swapped
// for links while extraction runs, and a retry after a failed write. Extraction by x, e and the
// self-extractor must write nothing outside the destination and must name every entry it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "support_entryops.h"
#include "support_fault.h"

namespace {

// ---- Archive bytes -------------------------------------------------------------------------

constexpr std::uint16_t DATE_2020_01_01 = (40 << 9) | (1 << 5) | 1;
constexpr std::uint16_t DATE_2021_01_01 = (41 << 9) | (1 << 5) | 1;
constexpr std::uint16_t TIME_NOON = 12 << 11;

// One stored entry with a correct header sum and CRC.
std::string storedEntry(const std::string& name, const std::string& data,
                        std::uint16_t date = DATE_2020_01_01, std::uint16_t time = TIME_NOON) {
    FixtureEntry e;
    e.name = name;
    e.data = data;
    e.date = date;
    e.time = time;
    return entryBlock(e);
}

std::string archiveOf(const std::vector<std::string>& blocks) {
    std::string all;
    for (const auto& b : blocks) all += b;
    return ::archiveOf(all);
}

// ---- Running the four extractors -----------------------------------------------------------

enum Mode { X_HERE, X_DEST, E_HERE, E_DEST, SFX };
const char* modeName(Mode m) {
    static const char* names[] = {"x", "x out/", "e", "e out/", "self-extractor"};
    return names[m];
}
bool hasDest(Mode m) {
    return m == X_DEST || m == E_DEST;
}

// Layout of one run: base/arc.tuk and base/arc.exe, the working directory base/run, the
// destination base/run/out/ (when given), and base/outside/ as the place nothing may reach.
struct Layout {
    TempDir base;
    Layout() {
        mkdir(run().c_str(), 0755);
        mkdir((base / "outside").c_str(), 0755);
    }
    std::string run() const { return base / "run"; }
    std::string dest(Mode m) const { return hasDest(m) ? run() + "/out" : run(); }
};

// tuk extracts the entries that match `specs` ("*.*" when empty).
RunResult runMode(const Layout& l, Mode m, const std::string& archive,
                  const std::string& locale = "C", const std::vector<std::string>& specs = {}) {
    writeFile(l.base / "arc.tuk", archive);
    mkdir(l.dest(m).c_str(), 0755);
    RunOptions o;
    o.cwd = l.run();
    o.locale = locale;
    o.timeoutSeconds = 20;
    auto tuk = [&](std::vector<std::string> args) {
        args.insert(args.end(), specs.begin(), specs.end());
        return runTuk(args, o);
    };
    switch (m) {
        case X_HERE:
            return tuk({"x", "../arc.tuk"});
        case X_DEST:
            return tuk({"x", "../arc.tuk", "out/"});
        case E_HERE:
            return tuk({"e", "../arc.tuk"});
        case E_DEST:
            return tuk({"e", "../arc.tuk", "out/"});
        case SFX: {
            std::string exe = l.base / "arc.exe";
            writeFile(exe, readFile(xpandPath()) + archive);
            chmod(exe.c_str(), 0755);
            return runProgram(exe, {}, o);
        }
    }
    return {};
}

// Relative paths (from base) that a run created or changed outside its destination.
std::vector<std::string> escapes(const Layout& l, Mode m,
                                 const std::map<std::string, std::string>& before) {
    std::string destRel = hasDest(m) ? "run/out" : "run";
    std::vector<std::string> out;
    for (const auto& p : changedPaths(before, snapshotTree(l.base.path))) {
        if (p == "arc.tuk" || p == "arc.exe" || p == "run" || p == destRel) continue;
        if (p.rfind(destRel + "/", 0) == 0) continue;
        out.push_back(p);
    }
    return out;
}

// The stub and the signature behind it must lie within the 32 KB that the stub searches; the
// sanitizer build's stub is far larger and cannot carry an archive.
constexpr std::size_t STUB_LIMIT = 32762;
bool haveXpand() {
    return fileExists(xpandPath()) && readFile(xpandPath()).size() <= STUB_LIMIT;
}

// ---- The cases -----------------------------------------------------------------------------

// What a mode must do with a name: write it to a path below the destination, or refuse it.
struct Outcome {
    bool refused;
    std::string path;  // relative to the destination, when written
};
const Outcome REFUSED{true, ""};
Outcome at(const std::string& p) {
    return {false, p};
}

struct NameCase {
    std::string label;
    std::string name;  // '@' stands for the base directory without its leading '/'
    Outcome x, e, sfx;
    bool bySpec = false;  // "*.*" does not match the name: tuk is asked for it by name
};

std::string expand(const std::string& s, const std::string& base) {
    std::string out;
    for (char c : s) out += c == '@' ? base.substr(1) : std::string(1, c);
    return out;
}

std::vector<NameCase> nameCases() {
    std::string longName;  // 237 bytes: four directories of 49 and a file name of 37
    for (int i = 0; i < 4; ++i) longName += std::string(49, static_cast<char>('a' + i)) + "/";
    longName += std::string(37, 'f');
    return {
        {"parent", "../x", REFUSED, at("x"), REFUSED},
        {"parent-inside", "a/../../x", REFUSED, at("x"), REFUSED},
        {"parent-backslash", "..\\x", REFUSED, at("x"), REFUSED},
        {"parent-alone", "..", REFUSED, REFUSED, REFUSED, true},
        {"parent-last", "A/..", REFUSED, REFUSED, REFUSED, true},
        {"absolute", "/@/outside/x", at("@/outside/x"), at("x"), at("@/outside/x")},
        {"absolute-backslash", "\\@\\outside\\x", at("@/outside/x"), at("x"), at("@/outside/x")},
        {"double-slash", "//@/outside/x", REFUSED, at("x"), at("@/outside/x")},
        {"drive-absolute", "C:/@/outside/x", REFUSED, at("x"), at("@/outside/x")},
        {"drive-relative", "C:x", REFUSED, at("x"), at("x")},
        {"longest", longName, at(longName), at(std::string(37, 'f')), at(longName)},
    };
}

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class HostileName : public ::testing::TestWithParam<NameCase> {};

// Each name in an archive of its own, followed by a harmless entry that must still come out.
TEST_P(HostileName, StaysInsideTheDestination) {
    const NameCase& c = GetParam();
    for (Mode m : {X_HERE, X_DEST, E_HERE, E_DEST, SFX}) {
        if (m == SFX && !haveXpand()) continue;
        SCOPED_TRACE(modeName(m));
        Layout l;
        const std::string name = expand(c.name, l.base.path);
        const std::string data = "payload of " + c.label;
        const std::string archive =
            archiveOf({storedEntry(name, data), storedEntry("GOOD.TXT", "good")});
        mkdir(l.dest(m).c_str(), 0755);
        auto before = snapshotTree(l.base.path);
        std::vector<std::string> specs;
        if (c.bySpec) specs = {name, "good.txt"};
        RunResult r = runMode(l, m, archive, "C", specs);
        const Outcome& want = m == SFX ? c.sfx : (m == X_HERE || m == X_DEST) ? c.x : c.e;

        EXPECT_EQ(escapes(l, m, before), std::vector<std::string>{}) << r.err;
        EXPECT_EQ(readFile(l.dest(m) + "/good.txt"), "good") << r.err;
        if (want.refused) {
            // The refusal names the entry, as stored or with its separators turned.
            std::string converted = name;
            std::replace(converted.begin(), converted.end(), '\\', '/');
            EXPECT_TRUE(r.err.find(name) != std::string::npos ||
                        r.err.find(converted) != std::string::npos)
                << "refusal does not name " << name << ":\n"
                << r.err;
            EXPECT_EQ(r.exitCode, m == SFX ? 0 : 28) << r.err;
        } else {
            const std::string path = expand(want.path, l.base.path);
            EXPECT_EQ(readFile(l.dest(m) + "/" + path), data) << r.err;
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Names, HostileName, ::testing::ValuesIn(nameCases()),
                         [](const auto& info) {
                             std::string s = info.param.label;
                             std::replace(s.begin(), s.end(), '-', '_');
                             return s;
                         });

// ---- Symbolic links planted in the destination ---------------------------------------------

struct LinkCase {
    std::string label;
    std::string linkName;    // created in the destination
    std::string linkTarget;  // relative to base
    bool targetExists;       // an old file (or a directory when the entry goes through it)
    std::string entryName;
    bool eWritesInside;  // e takes only the file part, which may not go through the link
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.label;
}

class PlantedLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PlantedLink, IsNotFollowedOut) {
    const LinkCase& c = GetParam();
    for (Mode m : {X_HERE, X_DEST, E_HERE, E_DEST, SFX}) {
        if (m == SFX && !haveXpand()) continue;
        SCOPED_TRACE(modeName(m));
        Layout l;
        mkdir(l.dest(m).c_str(), 0755);
        const std::string target = l.base / c.linkTarget;
        const bool throughDir = c.entryName.find('/') != std::string::npos;
        if (c.targetExists && throughDir) mkdir(target.c_str(), 0755);
        if (c.targetExists && !throughDir) {
            writeFile(target, "old");
            setMtime(target, 631152000);  // 1990: older than the entry
        }
        ASSERT_EQ(symlink(target.c_str(), (l.dest(m) + "/" + c.linkName).c_str()), 0);
        const std::string archive = archiveOf(
            {storedEntry(c.entryName, "evil", DATE_2021_01_01), storedEntry("GOOD.TXT", "good")});
        auto before = snapshotTree(l.base.path);
        RunResult r = runMode(l, m, archive);

        EXPECT_EQ(escapes(l, m, before), std::vector<std::string>{}) << r.err;
        EXPECT_EQ(readFile(l.dest(m) + "/good.txt"), "good") << r.err;
        bool inside = c.eWritesInside && (m == E_HERE || m == E_DEST);
        if (inside) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
        } else {
            EXPECT_NE(r.err.find(c.entryName), std::string::npos)
                << "refusal does not name " << c.entryName << ":\n"
                << r.err;
            EXPECT_EQ(r.exitCode, m == SFX ? 0 : 28) << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, PlantedLink,
    ::testing::Values(LinkCase{"directory", "link", "outside", true, "link/x", true},
                      LinkCase{"directory_other_case", "LINK", "outside", true, "link/x", true},
                      LinkCase{"dangling_file", "x", "outside/target", false, "x", false},
                      LinkCase{"existing_old_file", "x", "outside/target", true, "x", false}),
    [](const auto& info) { return info.param.label; });

// A destination that is itself a link is the user's choice; links found below it are not.
TEST(PlantedLink, BelowADestinationThatIsALink) {
    TempDir base;
    mkdir((base / "real").c_str(), 0755);
    mkdir((base / "outside").c_str(), 0755);
    mkdir((base / "run").c_str(), 0755);
    ASSERT_EQ(symlink((base / "real").c_str(), (base / "run/out").c_str()), 0);
    ASSERT_EQ(symlink((base / "outside").c_str(), (base / "real/link").c_str()), 0);
    writeFile(base / "arc.tuk", archiveOf({storedEntry("link/x", "evil")}));
    RunOptions o;
    o.cwd = base / "run";
    RunResult r = runTuk({"x", "../arc.tuk", "out/"}, o);
    EXPECT_FALSE(fileExists(base / "outside/x")) << r.err;
    EXPECT_NE(r.err.find("link/x"), std::string::npos) << r.err;
    EXPECT_EQ(r.exitCode, 28) << r.err;
}

// Links planted at the names of the temporary files (a shared working directory) are never
// written through: the run either turns the name down or replaces the link itself.
TEST(PlantedLink, AtTheTemporaryNamesIsNotWrittenThrough) {
    struct Case {
        const char* linkName;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"$tkar$tk.tuk", {"a", "arc", "f.txt"}},
        {"$tk$$kt$.lst", {"a", "-a?1", "arc", "f.txt"}},
        {"$tk$$tk$.ls2", {"l", "ar?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linkName);
        Layout l;
        writeFile(l.base / "outside/victim", "victim");
        writeFile(l.run() + "/f.txt", "data");
        writeFile(l.run() + "/arc.tuk", archiveOf({storedEntry("OLD.TXT", "old")}));
        ASSERT_EQ(
            symlink((l.base / "outside/victim").c_str(), (l.run() + "/" + c.linkName).c_str()), 0);
        RunOptions o;
        o.cwd = l.run();
        RunResult r = runTuk(c.args, o);
        EXPECT_EQ(readFile(l.base / "outside/victim"), "victim") << r.err;
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 10 || r.exitCode == 12) << r.exitCode << r.err;
    }
}

// ---- Names the host treats differently from DOS ---------------------------------------------

// Two entries whose names differ only in case are one file, as on DOS: the newer entry is
// written into the file the older one created.
TEST(HostileArchive, NamesDifferingOnlyInCaseAreOneFile) {
    for (Mode m : {X_HERE, E_DEST, SFX}) {
        if (m == SFX && !haveXpand()) continue;
        SCOPED_TRACE(modeName(m));
        Layout l;
        RunResult r = runMode(l, m,
                              archiveOf({storedEntry("A.TXT", "first", DATE_2020_01_01),
                                         storedEntry("a.txt", "second", DATE_2021_01_01)}));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        auto tree = snapshotTree(l.dest(m));
        int files = 0;
        for (const auto& [path, content] : tree)
            if (path == "a.txt" || path == "A.TXT") {
                ++files;
                EXPECT_EQ(content, "second");
            }
        EXPECT_EQ(files, 1);
    }
}

// An entry that names the archive being read, dated far ahead so that even the default
// "only when newer" rule lets it through, must not overwrite that archive in the middle of the
// walk: x meets it by its full name, e by its file part.
TEST(HostileArchive, EntryNamedLikeTheArchiveLeavesItAlone) {
    constexpr std::uint16_t LAST_DOS_DATE = (127 << 9) | (12 << 5) | 31;
    struct Case {
        const char* cmd;
        const char* entry;
    };
    for (const Case& c : {Case{"x", "ARC.TUK"}, Case{"e", "SUB/ARC.TUK"}}) {
        SCOPED_TRACE(c.cmd);
        TempDir d;
        const std::string archive = archiveOf(
            {storedEntry(c.entry, "gotcha", LAST_DOS_DATE), storedEntry("GOOD.TXT", "good")});
        writeFile(d / "arc.tuk", archive);
        RunOptions o;
        o.cwd = d.path;
        RunResult r = runTuk({c.cmd, "arc.tuk"}, o);
        EXPECT_EQ(readFile(d / "arc.tuk"), archive) << r.err;
        EXPECT_EQ(readFile(d / "good.txt"), "good") << r.err;
        EXPECT_NE(r.err.find(c.entry), std::string::npos) << r.err;
        EXPECT_EQ(r.exitCode, 28) << r.err;
    }
}

// A stored comment whose text length claims more than its stored bytes, at the very end of the
// archive: whatever tuk makes of it, an update must not leave an archive that tuk cannot read
// back (the entries added behind such a comment would be lost).
TEST(HostileArchive, OverlongStoredCommentDoesNotSpoilTheUpdate) {
    TempDir d;
    const std::string text = "hello";
    std::string block;
    block.push_back(1);
    block += le16(static_cast<std::uint32_t>(20 + 7));  // claims 20 bytes of text
    block += le16(static_cast<std::uint32_t>(text.size()));
    block.push_back(0);
    block += le32(fixtureCrc(text));
    const std::string archive = std::string("RWTUK1") + '\0' + '\3' + block + text;
    writeFile(d / "arc.tuk", archive);
    writeFile(d / "f.txt", "data");
    RunOptions o;
    o.cwd = d.path;
    RunResult add = runTuk({"a", "arc", "f.txt"}, o);
    RunResult list = runTuk({"l", "arc"}, o);
    if (readFile(d / "arc.tuk") == archive) {
        EXPECT_NE(add.exitCode, 0) << "the archive was left alone, so the run must say why";
        return;
    }
    EXPECT_EQ(list.err.find("Can't read"), std::string::npos) << list.err;
    EXPECT_NE(list.out.find("F       .TXT"), std::string::npos) << list.out << list.err;
}

// Control bytes in a name never reach the terminal raw (an escape sequence stored in a name
// could rewrite what the user sees), in a UTF-8 locale or not, neither while extracting nor in
// the listing, and the file is still written inside the destination.
TEST(HostileArchive, ControlBytesInNamesStayInsideAndOffTheTerminal) {
    const std::string name = std::string("ctl\x01") + "\x1b]2;pwned\x07\x1b[2J.txt";
    for (const char* locale : {"C.UTF-8", "C"}) {
        for (Mode m : {X_HERE, E_DEST, SFX}) {
            if (m == SFX && !haveXpand()) continue;
            SCOPED_TRACE(std::string(modeName(m)) + " " + locale);
            Layout l;
            mkdir(l.dest(m).c_str(), 0755);
            auto before = snapshotTree(l.base.path);
            RunResult r = runMode(l, m, archiveOf({storedEntry(name, "data")}), locale);
            EXPECT_EQ(escapes(l, m, before), std::vector<std::string>{}) << r.err;
            EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 28) << r.exitCode << r.err;
            EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
            EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
        }
        TempDir d;
        writeFile(d / "arc.tuk", archiveOf({storedEntry(name, "data")}));
        RunOptions o;
        o.cwd = d.path;
        o.locale = locale;
        RunResult list = runTuk({"v", "arc"}, o);
        EXPECT_EQ(list.exitCode, 0) << list.err;
        EXPECT_EQ(list.out.find('\x1b'), std::string::npos) << locale;
    }
}

// ---- Odd files at the output path, and paths changed while extraction runs ------------------

constexpr std::uint16_t LAST_DOS_DATE = (127 << 9) | (12 << 5) | 31;

// The ways to extract into a destination: tuk into base/run/out, the self-extractor into
// base/run (its current directory).
struct Way {
    const char* label;
    std::vector<std::string> args;  // tuk's arguments; empty for the self-extractor
};
const Way WAYS[] = {
    {"x", {"x", "../arc.tuk", "out/"}},
    {"x -o1", {"x", "-o1", "../arc.tuk", "out/"}},
    {"e", {"e", "../arc.tuk", "out/"}},
    {"self-extractor", {}},
};
bool isSfx(const Way& w) {
    return w.args.empty();
}
std::string destOf(const Layout& l, const Way& w) {
    return isSfx(w) ? l.run() : l.run() + "/out";
}

// Writes the archive (and for the self-extractor its program) and runs the extraction.
RunResult extractWay(const Layout& l, const Way& w, const std::string& archive,
                     long long fileSizeLimit = -1) {
    writeFile(l.base / "arc.tuk", archive);
    mkdir(destOf(l, w).c_str(), 0755);
    RunOptions o;
    o.cwd = l.run();
    o.fileSizeLimit = fileSizeLimit;
    o.timeoutSeconds = 60;
    if (!isSfx(w)) return runProgram(tukPath(), w.args, o);
    std::string exe = l.base / "arc.exe";
    writeFile(exe, readFile(xpandPath()) + archive);
    chmod(exe.c_str(), 0755);
    return runProgram(exe, {}, o);
}

// Every path below root with its content, mode and modification time: what must not change.
std::map<std::string, std::string> stateOf(const std::string& root) {
    std::map<std::string, std::string> state = snapshotTree(root);
    for (auto& [path, content] : state) {
        struct stat st {};
        lstat((root + "/" + path).c_str(), &st);
        content += " mode " + std::to_string(st.st_mode) + " mtime " +
                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return state;
}

// A pipe at the output path is never opened for writing (which would wait for a reader
// forever): the entry is refused by name and the run goes on.
TEST(OutputPath, PipeIsRefusedWithoutWaiting) {
    for (const Way& w : WAYS) {
        if (isSfx(w) && !haveXpand()) continue;
        SCOPED_TRACE(w.label);
        Layout l;
        mkdir(destOf(l, w).c_str(), 0755);
        const std::string pipePath = destOf(l, w) + "/f.txt";
        ASSERT_EQ(mkfifo(pipePath.c_str(), 0644), 0);
        RunResult r = extractWay(l, w,
                                 archiveOf({storedEntry("F.TXT", "data", LAST_DOS_DATE),
                                            storedEntry("GOOD.TXT", "good")}));
        ASSERT_FALSE(r.timedOut) << r.err;
        struct stat st {};
        ASSERT_EQ(lstat(pipePath.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_NE(r.err.find("F.TXT"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(destOf(l, w) + "/good.txt"), "good") << r.err;
        EXPECT_EQ(r.exitCode, isSfx(w) ? 0 : 28) << r.err;
    }
}

// A file at the output path with a second link outside the destination keeps its bytes there:
// the entry's data goes into a new file.
TEST(OutputPath, HardLinkIsReplacedNotWrittenThrough) {
    for (const Way& w : WAYS) {
        if (isSfx(w) && !haveXpand()) continue;
        SCOPED_TRACE(w.label);
        Layout l;
        mkdir(destOf(l, w).c_str(), 0755);
        const std::string keep = l.base / "outside/keep.txt";
        writeFile(keep, "keep");
        setMtime(keep, 631152000);  // 1990: older than the entry
        ASSERT_EQ(link(keep.c_str(), (destOf(l, w) + "/f.txt").c_str()), 0);
        const auto before = stateOf(l.base / "outside");
        RunResult r = extractWay(l, w, archiveOf({storedEntry("F.TXT", "new", LAST_DOS_DATE)}));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(stateOf(l.base / "outside"), before);
        EXPECT_EQ(readFile(destOf(l, w) + "/f.txt"), "new") << r.err;
    }
}

// A run that stops inside an entry, because a write fails (the file size limit stands in for a
// full disk) or the archive ends within the entry's data, ends with its error and leaves neither
// a partial file, which a plain retry would take for a newer copy and skip, nor any other file
// behind; a file that was to be replaced stays as it was. The retry then extracts it all.
TEST(OutputPath, RetryAfterARunStoppedInsideAnEntryExtractsTheWholeFile) {
    std::string data;
    for (int i = 0; data.size() < 300000; ++i) data += "line " + std::to_string(i) + "\n";
    const std::string archive = archiveOf({storedEntry("BIG.TXT", data)});
    struct Stop {
        const char* label;
        std::string archive;
        long long fileSizeLimit;
        int exitCode;
    };
    const Stop stops[] = {
        {"a write fails", archive, 100000, 4},
        {"the archive ends inside the entry", archive.substr(0, archive.size() / 2), -1, 5},
    };
    for (const Stop& stop : stops) {
        for (bool oldFile : {false, true}) {
            for (const Way& w : WAYS) {
                if (isSfx(w) && !haveXpand()) continue;
                SCOPED_TRACE(std::string(stop.label) + ", " + w.label +
                             (oldFile ? " over an older file" : ""));
                Layout l;
                const std::string out = destOf(l, w) + "/big.txt";
                mkdir(destOf(l, w).c_str(), 0755);
                if (oldFile) {
                    writeFile(out, "old");
                    setMtime(out, 631152000);
                }
                const auto before = snapshotTree(destOf(l, w));
                RunResult failed = extractWay(l, w, stop.archive, stop.fileSizeLimit);
                EXPECT_EQ(failed.exitCode, stop.exitCode) << failed.err;
                auto after = snapshotTree(destOf(l, w));
                after.erase("out");  // the self-extractor's current directory holds tuk's too
                EXPECT_EQ(after, before);
                RunResult retry = extractWay(l, w, archive);
                EXPECT_EQ(retry.exitCode, 0) << retry.err;
                EXPECT_TRUE(readFile(out) == data) << retry.err;
            }
        }
    }
}

// Renames both names into each other's place in a loop until stopped (RENAME_EXCHANGE).
struct Swapper {
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread thread;
    Swapper(const std::string& a, const std::string& b)
        : thread([this, a, b] {
              while (!stop)
                  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
                      ++swaps;
          }) {}
    ~Swapper() {
        stop = true;
        thread.join();
    }
};

bool exchangeWorks(const std::string& dir) {
    const std::string a = dir + "/.swap-a", b = dir + "/.swap-b";
    writeFile(a, "a");
    writeFile(b, "b");
    bool ok = renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
    unlink(a.c_str());
    unlink(b.c_str());
    return ok;
}

// Another user who can write the destination swaps a directory for a link to elsewhere, and a
// file for a link to a file elsewhere, over and over while the extraction runs: whatever the
// extraction meets, nothing outside the destination is written, replaced, made read-only or
// re-dated.
TEST(OutputPath, PathsSwappedForLinksDuringTheRunLeadNowhereOutside) {
    constexpr int ENTRIES = 1000;
    // Entries alternate between SUB/Fnnnn.TXT and F.TXT, each a little newer than the one before,
    // so that every one is written under the default "only when newer" rule too. Every third of
    // the SUB entries is read-only, so following a link would also change a mode outside.
    std::vector<std::string> blocks;
    for (int i = 0; i < ENTRIES; ++i) {
        const auto time =
            static_cast<std::uint16_t>(((i / 1800) << 11) | ((i / 30 % 60) << 5) | (i % 30));
        const std::string name = i % 2 == 0 ? "SUB/F" + std::to_string(i) + ".TXT" : "F.TXT";
        std::string block = storedEntry(name, "entry " + std::to_string(i), LAST_DOS_DATE, time);
        if (i % 6 == 0) block[2 + 1 + 4 + 4 + 2 + 2] |= 0x01;  // read-only, header sum fixed below
        unsigned sum = 0;
        for (std::size_t k = 2; k < 2u + static_cast<unsigned char>(block[0]); ++k)
            sum += static_cast<unsigned char>(block[k]);
        block[1] = static_cast<char>(sum & 0xFF);
        blocks.push_back(block);
    }
    const std::string archive = archiveOf(blocks);
    for (const Way& w : WAYS) {
        if (isSfx(w) && !haveXpand()) continue;
        SCOPED_TRACE(w.label);
        Layout l;
        const std::string dest = destOf(l, w), outside = l.base / "outside";
        mkdir(dest.c_str(), 0755);
        if (!exchangeWorks(dest)) GTEST_SKIP() << "no renameat2 RENAME_EXCHANGE here";
        for (int i = 0; i < ENTRIES; i += 2) {
            const std::string f = outside + "/f" + std::to_string(i) + ".txt";
            writeFile(f, "outside");
            setMtime(f, 631152000);
        }
        writeFile(outside + "/f.txt", "outside");
        setMtime(outside + "/f.txt", 631152000);
        mkdir((dest + "/sub").c_str(), 0755);
        ASSERT_EQ(symlink(outside.c_str(), (dest + "/sublink").c_str()), 0);
        writeFile(dest + "/f.txt", "old");
        setMtime(dest + "/f.txt", 631152000);
        ASSERT_EQ(symlink((outside + "/f.txt").c_str(), (dest + "/flink").c_str()), 0);
        const auto before = stateOf(outside);
        RunResult r;
        long swaps = 0;
        {
            Swapper dirs(dest + "/sub", dest + "/sublink");
            Swapper files(dest + "/f.txt", dest + "/flink");
            r = extractWay(l, w, archive);
            swaps = dirs.swaps + files.swaps;
        }
        EXPECT_FALSE(r.timedOut);
        EXPECT_GT(swaps, 0);
        EXPECT_TRUE(r.exitCode == 0 || (!isSfx(w) && r.exitCode == 28))
            << r.exitCode << r.err.substr(r.err.size() > 400 ? r.err.size() - 400 : 0);
        const auto after = stateOf(outside);
        std::vector<std::string> changed = changedPaths(before, after);
        for (const auto& [path, state] : before)
            if (after.count(path) == 0) changed.push_back(path + " (gone)");
        EXPECT_EQ(changed, std::vector<std::string>{});
    }
}

}  // namespace
