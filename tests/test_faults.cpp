// Faults during archive updates and extraction, on real files: a full disk (a file-size limit),
// user interrupts and SIGKILL at many points (also with the archive on another file system), two
// runs in one directory at once, and every single-byte corruption of a small archive through
// l, t, x, d and the self-extractor. The archive's name must always hold the old archive or the
// complete new one, and damaged input must end with a named error, never a crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "support_fault.h"

namespace {

constexpr long long FILE_TIME = 1600000000;   // 2020-09-13: the files in the old archive
constexpr long long NEWER_TIME = 1700000000;  // 2023-11-14: the files that u takes

// The files of one update scenario, written with fixed times so that every run makes the same
// archive bytes.
constexpr std::size_t FILE_SIZE = 96 * 1024;
void writeFiles(const std::string& dir, bool changedForUpdate) {
    for (int i = 0; i < 4; ++i) {
        std::string name = dir + "/" + static_cast<char>('a' + i) + ".txt";
        bool changed = changedForUpdate && i < 2;
        writeFile(name, sampleText(i + (changed ? 10 : 0), FILE_SIZE));
        setMtime(name, changed ? NEWER_TIME : FILE_TIME);
    }
    writeFile(dir + "/note.txt", "The old comment.\n");
    writeFile(dir + "/note2.txt", sampleText(99, 3000));
    setMtime(dir + "/note.txt", FILE_TIME);
    setMtime(dir + "/note2.txt", FILE_TIME);
}

struct Scenario {
    const char* label;
    std::vector<std::string> args;  // the update, on ARC.TUK in the working directory
};

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"a", {"a", "arc", "c.txt", "d.txt"}},
        {"u", {"u", "arc", "a.txt", "b.txt"}},
        {"d", {"d", "arc", "a.txt"}},
        {"c", {"c", "arc", "note2.txt"}},
    };
    return all;
}

// The old archive (A.TXT, B.TXT and a comment) and, per scenario, the archive the update makes
// when nothing disturbs it, with the time that took.
struct Reference {
    std::string oldArchive;
    std::map<std::string, std::string> newArchive;
    std::map<std::string, double> seconds;
    std::map<std::string, int> consoleCrs;
};

const Reference& reference() {
    static const Reference ref = [] {
        Reference r;
        TempDir t;
        writeFiles(t.path, false);
        RunOptions o;
        o.cwd = t.path;
        EXPECT_EQ(runTuk({"a", "arc", "a.txt", "b.txt"}, o).exitCode, 0);
        EXPECT_EQ(runTuk({"c", "arc", "note.txt"}, o).exitCode, 0);
        r.oldArchive = readFile(t / "arc.tuk");
        for (const auto& s : scenarios()) {
            TempDir d;
            writeFiles(d.path, std::string(s.label) == "u");
            writeFile(d / "arc.tuk", r.oldArchive);
            RunOptions f;
            f.cwd = d.path;
            auto start = std::chrono::steady_clock::now();
            RunResult run = runProgram(tukPath(), s.args, f);
            r.seconds[s.label] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(run.exitCode, 0) << s.label << run.err;
            r.newArchive[s.label] = readFile(d / "arc.tuk");
            r.consoleCrs[s.label] =
                static_cast<int>(std::count(run.err.begin(), run.err.end(), '\r'));
            RunOptions inDir;
            inDir.cwd = d.path;
            EXPECT_EQ(runTuk({"t", "arc"}, inDir).exitCode, 0) << s.label;
            EXPECT_NE(r.newArchive[s.label], r.oldArchive) << s.label;
        }
        return r;
    }();
    return ref;
}

// A fresh working directory holding the scenario's files and the old archive.
void prepare(const TempDir& d, const Scenario& s) {
    writeFiles(d.path, std::string(s.label) == "u");
    writeFile(d / "arc.tuk", reference().oldArchive);
}

enum class Holds { OLD, NEW, NEITHER };
Holds whatArchiveHolds(const std::string& path, const Scenario& s) {
    std::string now = readFile(path);
    if (now == reference().oldArchive) return Holds::OLD;
    if (now == reference().newArchive.at(s.label)) return Holds::NEW;
    return Holds::NEITHER;
}

const char* signalName(int sig) {
    return sig == SIGINT    ? "SIGINT"
           : sig == SIGTERM ? "SIGTERM"
           : sig == SIGHUP  ? "SIGHUP"
                            : "SIGKILL";
}

// ---- Full disk ------------------------------------------------------------------------------

// The temporary archive cannot grow past the limit: the run ends "Can't write" (3) and the old
// archive stays byte for byte. Limits run from nothing at all to one byte short of the end byte.
TEST(DiskFull, UpdateEndsCantWriteAndKeepsTheOldArchive) {
    for (const auto& s : scenarios()) {
        const long long full = static_cast<long long>(reference().newArchive.at(s.label).size());
        for (long long limit : {0LL, 8LL, 100LL, full / 2, full - 1}) {
            SCOPED_TRACE(std::string(s.label) + " limit " + std::to_string(limit));
            TempDir d;
            prepare(d, s);
            RunOptions f;
            f.cwd = d.path;
            f.fileSizeLimit = limit;
            RunResult r = runProgram(tukPath(), s.args, f);
            EXPECT_EQ(r.exitCode, 3) << r.err;
            EXPECT_NE(r.err.find("Can't write (temp arcfile)!"), std::string::npos) << r.err;
            EXPECT_EQ(readFile(d / "arc.tuk"), reference().oldArchive);
        }
        // Exactly enough room is enough.
        TempDir d;
        prepare(d, s);
        RunOptions f;
        f.cwd = d.path;
        f.fileSizeLimit = full;
        EXPECT_EQ(runProgram(tukPath(), s.args, f).exitCode, 0) << s.label;
        EXPECT_EQ(whatArchiveHolds(d / "arc.tuk", s), Holds::NEW) << s.label;
    }
}

TEST(DiskFull, ExtractEndsCantWrite) {
    TempDir d;
    writeFile(d / "arc.tuk", reference().oldArchive);
    mkdir((d / "out").c_str(), 0755);
    RunOptions f;
    f.cwd = d / "out";
    f.fileSizeLimit = static_cast<long long>(FILE_SIZE / 2);
    RunResult r = runProgram(tukPath(), {"x", "../arc"}, f);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("Can't write (A.TXT)!"), std::string::npos) << r.err;
}

// ---- Interrupts -----------------------------------------------------------------------------

// Checks one disturbed run, signalled with `sig`: it ended by its own decision, and the archive's
// name holds the old archive or the complete new one (the new one only if the run got that far).
// Once the work is done and the handler removed on the way out, the signal ends the program as
// it ends any other: that is only accepted with the new archive complete. Returns what the
// archive holds.
Holds expectOldOrNew(const RunResult& r, const TempDir& d, const Scenario& s, int sig) {
    EXPECT_FALSE(r.timedOut);
    Holds h = whatArchiveHolds(d / "arc.tuk", s);
    EXPECT_NE(h, Holds::NEITHER) << "archive damaged";
    if (r.exitCode == 0 || r.exitCode == 128 + sig) {
        EXPECT_EQ(h, Holds::NEW) << r.err;
        if (r.exitCode == 128 + sig) {
            EXPECT_NE(r.err.find(" files."), std::string::npos) << r.err;
        }
    } else {
        EXPECT_EQ(r.exitCode, 24) << r.err;
        EXPECT_NE(r.err.find("^Break pressed!"), std::string::npos) << r.err;
    }
    return h;
}

// SIGINT, SIGTERM and SIGHUP in turn, after 0, 1, 2, ... progress updates on the console and at
// points spread over the whole run (which also reach the replacement at its end).
TEST(Interrupt, UpdateKeepsOldOrCompleteNewArchive) {
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    int interrupted = 0;
    for (const auto& s : scenarios()) {
        std::vector<RunOptions> points;
        const int crs = reference().consoleCrs.at(s.label);
        const int crStep = std::max(1, crs / 8);
        for (int n = 0; n <= crs; n += crStep) {
            RunOptions f;
            f.afterConsoleCrs = n;
            points.push_back(f);
        }
        const double seconds = reference().seconds.at(s.label);
        // Eighths of the undisturbed run time, and the moment the result line is out.
        for (int i = 0; i <= 10; ++i) {
            RunOptions f;
            f.afterSeconds = seconds * i / 8.0;
            points.push_back(f);
        }
        RunOptions last;
        last.afterConsoleText = " files.";
        points.push_back(last);
        int completed = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            RunOptions f = points[i];
            f.signal = signals[i % 3];
            SCOPED_TRACE(std::string(s.label) + " " + signalName(f.signal) + " point " +
                         std::to_string(i));
            TempDir d;
            prepare(d, s);
            f.cwd = d.path;
            RunResult r = runProgram(tukPath(), s.args, f);
            (expectOldOrNew(r, d, s, f.signal) == Holds::OLD ? interrupted : completed) += 1;
        }
        EXPECT_GT(completed, 0) << s.label;
    }
    // The points reach both sides of the replacement. (A quick command such as d may finish
    // before even the earliest signal lands on a busy machine, so only the total is checked.)
    EXPECT_GT(interrupted, 0);
}

// SIGKILL cannot be caught: whatever moment it comes, the archive is old or new, a stale
// temporary archive may stay behind, and the next run still completes the update.
TEST(Interrupt, KillLeavesOldOrNewAndTheNextRunWorks) {
    for (const auto& s : scenarios()) {
        const double seconds = reference().seconds.at(s.label);
        int killedBefore = 0, killedAfter = 0;
        for (int i = 0; i <= 12; ++i) {
            SCOPED_TRACE(std::string(s.label) + " kill point " + std::to_string(i));
            // Tenths of the undisturbed run time, and the moment the result line is out.
            TempDir d;
            prepare(d, s);
            RunOptions f;
            f.cwd = d.path;
            f.signal = SIGKILL;
            if (i < 12) {
                f.afterSeconds = seconds * i / 10.0;
                f.timeFromStart = true;
            } else {
                f.afterConsoleText = " files.";
            }
            RunResult r = runProgram(tukPath(), s.args, f);
            EXPECT_FALSE(r.timedOut);
            Holds h = whatArchiveHolds(d / "arc.tuk", s);
            EXPECT_NE(h, Holds::NEITHER);
            (h == Holds::OLD ? killedBefore : killedAfter) += 1;
            RunOptions again;
            again.cwd = d.path;
            RunResult next = runProgram(tukPath(), s.args, again);
            EXPECT_EQ(next.exitCode, 0) << next.err;
            EXPECT_EQ(whatArchiveHolds(d / "arc.tuk", s), Holds::NEW);
        }
        EXPECT_GT(killedBefore, 0) << s.label;
        EXPECT_GT(killedAfter, 0) << s.label;
    }
}

// The archive on another file system than the working directory: the temporary archive lies
// beside it, so the new archive takes its place in one rename, never by a copy. Interrupts and
// kills at any point still leave the old archive or the complete new one, and the next run
// completes the update.
TEST(Interrupt, ArchiveOnAnotherFileSystem) {
    char templ[] = "/dev/shm/tukfault.XXXXXX";
    struct stat shm = {}, tmp = {};
    if (!mkdtemp(templ)) GTEST_SKIP() << "no /dev/shm";
    TempDir remote;
    removeTree(remote.path);
    remote.path = templ;
    TempDir probe;
    if (stat(remote.path.c_str(), &shm) != 0 || stat(probe.path.c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "/dev/shm is not another file system";

    const Scenario& s = scenarios()[0];
    std::vector<std::string> args = s.args;
    args[1] = remote / "arc";
    const double seconds = reference().seconds.at(s.label);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGKILL};
    bool copied = false;
    for (int i = 0; i <= 15; ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        TempDir d;
        prepare(d, s);
        writeFile(remote / "arc.tuk", reference().oldArchive);
        std::filesystem::remove(d / "arc.tuk");
        RunOptions f;
        f.cwd = d.path;
        f.signal = signals[i % 4];
        if (i < 15) {
            f.afterSeconds = seconds * i / 10.0;
            f.timeFromStart = true;
        } else {
            f.afterConsoleText = " files.";
        }
        RunResult r = runProgram(tukPath(), args, f);
        EXPECT_FALSE(r.timedOut);
        Holds h = whatArchiveHolds(remote / "arc.tuk", s);
        EXPECT_NE(h, Holds::NEITHER) << r.err;
        copied |= r.err.find("Copying...") != std::string::npos;
        if (r.exitCode == 0) {
            EXPECT_EQ(h, Holds::NEW);
        } else if (f.signal != SIGKILL) {
            // Before the handler is installed a signal ends the program as usual.
            EXPECT_TRUE(r.exitCode == 24 || r.exitCode == 128 + f.signal) << r.err;
        }
        RunOptions again;
        again.cwd = d.path;
        RunResult next = runProgram(tukPath(), args, again);
        EXPECT_EQ(next.exitCode, 0) << next.err;
        EXPECT_EQ(whatArchiveHolds(remote / "arc.tuk", s), Holds::NEW);
        // Nothing but the archive (and a stale copy from a killed run) is left beside it.
        for (const auto& [path, content] : snapshotTree(remote.path)) {
            if (path == "arc.tuk") continue;
            EXPECT_EQ(f.signal, SIGKILL) << "left behind: " << path;
            std::filesystem::remove(remote / path);
        }
    }
    EXPECT_FALSE(copied) << "the new archive was copied across file systems";
}

// ---- Two runs at once -----------------------------------------------------------------------

// Two updates of different archives in one directory at once: each has working files of its
// own, so both complete.
TEST(Concurrency, TwoUpdatesInOneDirectory) {
    const Scenario& s = scenarios()[0];
    int turnedAway = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir d;
        prepare(d, s);
        writeFile(d / "arc2.tuk", reference().oldArchive);
        std::vector<std::string> args1 = s.args, args2 = s.args;
        args2[1] = "arc2";
        Spawned one = spawnProgram(tukPath(), args1, d.path, d / "out1", d / "err1");
        Spawned two = spawnProgram(tukPath(), args2, d.path, d / "out2", d / "err2");
        RunResult r1 = waitSpawned(one, 30);
        RunResult r2 = waitSpawned(two, 30);
        for (auto [r, name] : {std::pair{&r1, "arc.tuk"}, std::pair{&r2, "arc2.tuk"}}) {
            SCOPED_TRACE(name);
            const std::string now = readFile(d / name);
            EXPECT_EQ(r->exitCode, 0) << r->err;
            if (r->exitCode == 0) {
                EXPECT_EQ(now, reference().newArchive.at(s.label));
            } else {
                EXPECT_EQ(now, reference().oldArchive);
                ++turnedAway;
            }
        }
        // Whatever happened, each update can be finished afterwards.
        RunOptions o;
        o.cwd = d.path;
        EXPECT_EQ(runTuk(args1, o).exitCode, 0);
        EXPECT_EQ(runTuk(args2, o).exitCode, 0);
        EXPECT_EQ(readFile(d / "arc.tuk"), reference().newArchive.at(s.label));
        EXPECT_EQ(readFile(d / "arc2.tuk"), reference().newArchive.at(s.label));
    }
    RecordProperty("turned_away", turnedAway);
}

// One run is stopped (SIGSTOP) while it squeezes a big file into the archive, holding the
// archive's lock; a second run on the same archive, from the same or another working directory,
// is turned away at once ("Can't open" for the temporary archive, 10). A new archive is not
// locked by anyone: the second run creates it, and the first, resumed, finds the name taken and
// ends "Can't create" (11) instead of dropping it. Runs on different archives do not meet. Every
// run that ends with 0 has its change in the final archive, which tests clean, and no working
// file is left anywhere.
TEST(Concurrency, StoppedRunHoldsTheArchive) {
    // The first run must be caught while it squeezes: on several threads its progress line is
    // shown only once a worker has squeezed the file, just before the run ends.
    setenv("TUK_THREADS", "1", 1);
    enum Where { IN_CWD, SHARED, SHM };
    struct Case {
        const char* label;
        Where where;    // the archive: in the first run's directory, in ../shared, on /dev/shm
        bool exists;    // an old archive holding OLD.TXT
        bool otherCwd;  // the second run starts in another directory
        std::vector<std::string> second;  // the second run; "@" stands for the archive
        int secondCode, firstCode;
        std::vector<std::string> finalNames;
    };
    const std::vector<Case> cases = {
        {"same directory, a",
         IN_CWD,
         true,
         false,
         {"a", "@", "small.txt"},
         10,
         0,
         {"OLD.TXT", "BIG.TXT"}},
        {"same directory, archive elsewhere, d",
         SHARED,
         true,
         false,
         {"d", "@", "old.txt"},
         10,
         0,
         {"OLD.TXT", "BIG.TXT"}},
        {"other directory, a",
         SHARED,
         true,
         true,
         {"a", "@", "small.txt"},
         10,
         0,
         {"OLD.TXT", "BIG.TXT"}},
        {"other directory, u",
         SHARED,
         true,
         true,
         {"u", "@", "old.txt"},
         10,
         0,
         {"OLD.TXT", "BIG.TXT"}},
        {"other directory, d",
         SHARED,
         true,
         true,
         {"d", "@", "old.txt"},
         10,
         0,
         {"OLD.TXT", "BIG.TXT"}},
        {"other directory, c",
         SHARED,
         true,
         true,
         {"c", "@", "note.txt"},
         10,
         0,
         {"OLD.TXT", "BIG.TXT"}},
        {"other file system",
         SHM,
         true,
         true,
         {"a", "@", "small.txt"},
         10,
         0,
         {"OLD.TXT", "BIG.TXT"}},
        {"new archive, same directory",
         IN_CWD,
         false,
         false,
         {"a", "@", "small.txt"},
         0,
         11,
         {"SMALL.TXT"}},
        {"new archive, other directory",
         SHARED,
         false,
         true,
         {"a", "@", "small.txt"},
         0,
         11,
         {"SMALL.TXT"}},
        {"another archive in the same directory",
         IN_CWD,
         true,
         false,
         {"a", "arc2", "small.txt"},
         0,
         0,
         {"OLD.TXT", "BIG.TXT"}},
    };
    // Big enough that the first run is still squeezing when a loaded machine gets round to
    // stopping it (a few tenths of a second at full speed).
    const std::string big = sampleText(7, 8u << 20);
    struct stat shmStat {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        std::string archiveDir = c.where == IN_CWD ? t / "w1" : t / "shared";
        if (c.where == SHM) {
            struct stat here {};
            char templ[] = "/dev/shm/tukrace.XXXXXX";
            if (stat("/dev/shm", &shmStat) != 0 || stat(t.path.c_str(), &here) != 0 ||
                shmStat.st_dev == here.st_dev || !mkdtemp(templ)) {
                std::cout << "[ SKIPPED  ] " << c.label << ": no other file system at /dev/shm\n";
                continue;
            }
            archiveDir = templ;
        }
        const std::string archive = c.where == IN_CWD   ? "arc"
                                    : c.where == SHARED ? "../shared/arc"
                                                        : archiveDir + "/arc";
        for (const char* w : {"w1", "w2"}) {
            const std::string dir = t / w;
            writeFiles(dir, false);
            writeFile(dir + "/old.txt", "old file\n");
            writeFile(dir + "/small.txt", "small file\n");
            setMtime(dir + "/old.txt", std::string(w) == "w1" ? FILE_TIME : NEWER_TIME);
        }
        writeFile(t / "w1/big.txt", big);
        std::filesystem::create_directories(archiveDir);
        RunOptions inW1;
        inW1.cwd = t / "w1";
        if (c.exists) {
            ASSERT_EQ(runTuk({"a", archive, "old.txt"}, inW1).exitCode, 0);
        }
        auto before = snapshotTree(t.path);

        Spawned first =
            spawnProgram(tukPath(), {"a", archive, "big.txt"}, t / "w1", t / "out1", t / "err1");
        ASSERT_TRUE(stopWhenSeen(first, "left to squeeze of BIG.TXT", 120))
            << "the first run did not get to squeeze: " << readFile(t / "err1");
        std::vector<std::string> args = c.second;
        for (std::string& a : args)
            if (a == "@") a = archive;
        RunOptions secondOptions;
        secondOptions.cwd = c.otherCwd ? t / "w2" : t / "w1";
        RunResult second = runTuk(args, secondOptions);
        kill(first.pid, SIGCONT);
        RunResult one = waitSpawned(first, 120);

        EXPECT_EQ(second.exitCode, c.secondCode) << second.err;
        EXPECT_EQ(one.exitCode, c.firstCode) << one.err;
        if (c.secondCode == 10) {
            EXPECT_NE(second.err.find("$TKAR$TK.TUK)!"), std::string::npos) << second.err;
            EXPECT_NE(second.err.find("\nCan't open ("), std::string::npos) << second.err;
        }
        if (c.firstCode == 11) {
            EXPECT_NE(one.err.find("\nCan't create ("), std::string::npos) << one.err;
        }
        RunOptions inArchiveDir;
        inArchiveDir.cwd = archiveDir;
        // The listing pads names apart from their extensions.
        auto namesListed = [&](const char* arc) {
            std::string out = runTuk({"l", arc}, inArchiveDir).out;
            out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
            return out;
        };
        const std::string listed = namesListed("arc");
        EXPECT_EQ(runTuk({"t", "arc"}, inArchiveDir).exitCode, 0);
        for (const std::string& name : c.finalNames)
            EXPECT_NE(listed.find(name), std::string::npos) << name << "\n" << listed;
        EXPECT_NE(listed.find(std::to_string(c.finalNames.size()) + "files."), std::string::npos)
            << listed;
        if (c.second[1] == "arc2") {
            EXPECT_NE(namesListed("arc2").find("SMALL.TXT"), std::string::npos);
        }
        // Nothing but the archives changed: no working file is left anywhere.
        std::set<std::string> allowed = {"out1", "err1"};
        if (c.where != SHM) allowed.insert(archiveDir.substr(t.path.size() + 1) + "/arc.tuk");
        if (c.second[1] == "arc2") allowed.insert("w1/arc2.tuk");
        for (const std::string& p : changedPaths(before, snapshotTree(t.path)))
            EXPECT_TRUE(allowed.count(p)) << "left behind: " << p;
        if (c.where == SHM) {
            std::vector<std::string> left;
            for (const auto& [p, content] : snapshotTree(archiveDir)) left.push_back(p);
            removeTree(archiveDir);
            EXPECT_EQ(left, (std::vector<std::string>{"arc.tuk"}));
        }
    }
    unsetenv("TUK_THREADS");
}

// ---- A file that changes while it is added -------------------------------------------------

std::string randomData(std::size_t size) {
    std::string s(size, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (char& c : s) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x >> 32);
    }
    return s;
}

// The whole file in one read (the harness's stream copy is slow for files of many megabytes).
std::string readWhole(const std::string& path) {
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return s;
    struct stat st;
    if (fstat(fileno(f), &st) == 0) s.resize(static_cast<std::size_t>(st.st_size));
    s.resize(std::fread(s.data(), 1, s.size(), f));
    std::fclose(f);
    return s;
}

// tuk is stopped as soon as it shows the progress line of the file, the file is appended to or
// cut short, and tuk goes on. The entry must hold the file as far as its length at open (or its
// new end), the archive must test clean, and the run names the file and ends "Errors found".
// The console pipe of one page keeps tuk from reading far ahead of the trigger: each progress
// update is four bytes and stands for at least 8 KB squeezed or 32 KB stored, so tuk has read
// at most about 8 MB (squeezing) or 32 MB (storing) when it stops.
TEST(ChangingFile, EntryHoldsTheBytesItDescribesAndTheRunSaysSo) {
    // The progress line shows while the file is read only when files are added one by one (on
    // several threads a worker has read it before its line is shown).
    setenv("TUK_THREADS", "1", 1);
    const std::string text = sampleText(5, 12u << 20);  // squeezed
    const std::string noise = randomData(40u << 20);    // stored
    const std::string tail = "and some more at the end\n";
    struct Case {
        const char* label;
        const char* name;
        const char* method;
        const std::string& original;
        const char* trigger;
        bool grow;  // appended to, else truncated
    } cases[] = {
        {"squeezed, grows", "big.txt", "-m4", text, "left to squeeze of", true},
        {"squeezed, shrinks", "big.txt", "-m4", text, "left to squeeze of", false},
        {"-m0, grows", "big.txt", "-m0", noise, "left storing of", true},
        {"-m0, shrinks", "big.txt", "-m0", noise, "left storing of", false},
        {"squeeze given up, grows", "big.bin", "-m4", noise, "left storing of", true},
        {"copy extension, shrinks", "big.zip", "-m4", noise, "left storing of", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir, out;
        const std::string path = dir / c.name;
        writeFile(path, c.original);
        RunOptions options;
        options.cwd = dir.path;
        options.signal = SIGSTOP;
        options.afterConsoleText = c.trigger;
        options.errPipeSize = 4096;
        options.timeoutSeconds = 600;
        options.afterSignal = [&](pid_t pid) {
            int status = 0;
            waitpid(pid, &status, WUNTRACED);  // stopped for sure before the file changes
            if (c.grow) {
                FILE* f = std::fopen(path.c_str(), "ab");
                ASSERT_NE(f, nullptr);
                std::fwrite(tail.data(), 1, tail.size(), f);
                std::fclose(f);
            } else {
                ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.original.size() / 2)), 0);
            }
            kill(pid, SIGCONT);
        };
        const RunResult r = runProgram(tukPath(), {"a", c.method, "arc", c.name}, options);
        ASSERT_TRUE(r.signalSent) << r.err;
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 28) << r.err;
        std::string shown = c.name;
        for (char& ch : shown) ch = static_cast<char>(std::toupper(ch));
        EXPECT_NE(r.err.find("ADD: File changed while it was read " + shown + "!"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Errors found (1)!"), std::string::npos) << r.err;

        RunOptions inArchiveDir;
        inArchiveDir.cwd = dir.path;
        const RunResult test = runTuk({"t", "arc"}, inArchiveDir);
        EXPECT_EQ(test.exitCode, 0) << test.err;
        RunOptions inOut;
        inOut.cwd = out.path;
        ASSERT_EQ(runTuk({"x", dir / "arc"}, inOut).exitCode, 0);
        const std::string got = readWhole(out / c.name);
        if (c.grow) {
            EXPECT_TRUE(got == c.original) << "extracted " << got.size() << " bytes";
        } else {
            EXPECT_LT(got.size(), c.original.size());
            EXPECT_TRUE(c.original.compare(0, got.size(), got) == 0) << "not a prefix";
        }
    }
    unsetenv("TUK_THREADS");
}

// The working directory need not be writable: the working files lie beside the archive.
TEST(Concurrency, UnwritableWorkingDirectory) {
    struct stat st {};
    if (stat("/proc/self", &st) != 0) GTEST_SKIP() << "no /proc";
    TempDir t;
    writeFiles(t.path, false);
    RunOptions inProc;
    inProc.cwd = "/proc";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"a", t / "arc", t / "a.txt"},
                                               {"a", t / "arc", t / "b.txt", "-a?0"},
                                               {"c", t / "arc", t / "note.txt"}}) {
        RunResult r = runProgram(tukPath(), args, inProc);
        EXPECT_EQ(r.exitCode, 0) << args[0] << r.err;
    }
    RunOptions o;
    o.cwd = t.path;
    EXPECT_EQ(runTuk({"t", "arc"}, o).exitCode, 0);
    RunResult list = runTuk({"l", "arc"}, o);
    EXPECT_NE(list.out.find("    2 files."), std::string::npos) << list.out;
    std::vector<std::string> names;
    for (const auto& [p, content] : snapshotTree(t.path)) names.push_back(p);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "arc.tuk", "b.txt", "c.txt", "d.txt",
                                               "note.txt", "note2.txt"}));
}

// ---- Corruption -----------------------------------------------------------------------------

// A small archive (under 300 bytes): one entry of each method 0 to 4, and a squeezed comment.
std::string smallArchive() {
    TempDir t;
    RunOptions o;
    o.cwd = t.path;
    for (int m = 0; m <= 4; ++m) {
        std::string name = "m" + std::to_string(m) + ".txt";
        std::string text = "stored entry\n";
        if (m > 0) {
            text.clear();
            for (int k = 0; k < 12; ++k) text += "method " + std::to_string(m) + " ";
        }
        writeFile(t / name, text);
        EXPECT_EQ(runTuk({"a", "-m" + std::to_string(m), "arc", name}, o).exitCode, 0);
    }
    std::string note;
    for (int k = 0; k < 12; ++k) note += "comment ";
    writeFile(t / "note.txt", note);
    EXPECT_EQ(runTuk({"c", "arc", "note.txt"}, o).exitCode, 0);
    return readFile(t / "arc.tuk");
}

// Methods of the entries and of the comment, read from the bytes (to check the fixture).
std::vector<int> methodsIn(const std::string& a) {
    std::vector<int> methods;
    std::size_t p = 8;
    while (p < a.size()) {
        auto u8 = [&](std::size_t at) { return static_cast<unsigned char>(a[at]); };
        auto u16 = [&](std::size_t at) { return u8(at) | u8(at + 1) << 8; };
        int t = u8(p);
        if (t == 0) break;
        if (t == 1) {
            methods.push_back(100 + u8(p + 5));
            p += 10 + u16(p + 3);
        } else {
            methods.push_back(u8(p + 2));
            p += 2 + t + (u16(p + 3) | u16(p + 5) << 16);
        }
    }
    return methods;
}

struct Mutation {
    std::size_t offset;
    int kind;  // 0: XOR 0xFF, 1: +1
};

#ifdef TUK_SANITIZED
// Each spawn of a sanitized program costs a tenth of a second: one change per byte, the two
// kinds taking turns. The normal build runs both on every byte.
constexpr bool BOTH_KINDS = false;
constexpr double HANG_SECONDS = 20;
#else
constexpr bool BOTH_KINDS = true;
constexpr double HANG_SECONDS = 5;
#endif

class Corruption : public ::testing::TestWithParam<const char*> {};

// The stub and the signature behind it must lie within the 32 KB that the stub searches.
constexpr std::size_t STUB_LIMIT = 32762;

// Every single-byte change, through l, t or x (x in a fresh directory each time), through d
// (dropping one entry), or behind the stub as a self-extractor: a known exit code, no crash, no
// hang, nothing written outside the command's own directory. An update that replaced the archive
// left one that lists cleanly; one that failed left the archive as it was.
TEST_P(Corruption, EverySingleByteChangeEndsCleanly) {
    const std::string cmd = GetParam();
    const bool sfx = cmd == "sfx";
    const bool update = cmd == "d";
    const std::string stub = sfx ? readFile(xpandPath()) : "";
    if (sfx && (stub.empty() || stub.size() > STUB_LIMIT))
        GTEST_SKIP() << "the stub of this build cannot carry an archive";
    static const std::string archive = smallArchive();
    ASSERT_EQ(methodsIn(archive), (std::vector<int>{104, 0, 1, 2, 3, 4}))
        << "fixture must hold a squeezed comment and methods 0..4";
    ASSERT_LT(archive.size(), 300u);
    // The self-extractor reports damaged entries and goes on; only the walk itself can stop.
    const std::set<int> allowed = sfx          ? std::set<int>{0, 5, 19, 20, 25, 27, 30}
                                  : cmd == "x" ? std::set<int>{0, 5, 13, 19, 20, 25, 27, 28, 30}
                                               : std::set<int>{0, 5, 19, 20, 25, 27, 28, 30};

    std::vector<Mutation> mutations;
    for (std::size_t i = 0; i < archive.size(); ++i)
        for (int kind : {0, 1})
            if (BOTH_KINDS || kind == static_cast<int>(i % 2)) mutations.push_back({i, kind});

    TempDir base;
    // Runs in batches of parallel children; each mutation has its own directory.
    const std::size_t batch = 16;
    for (std::size_t first = 0; first < mutations.size(); first += batch) {
        const std::size_t last = std::min(first + batch, mutations.size());
        std::vector<Spawned> children;
        std::vector<std::string> inputs;
        auto before = snapshotTree(base.path);
        for (std::size_t k = first; k < last; ++k) {
            const Mutation& m = mutations[k];
            std::string bad = archive;
            unsigned char b = static_cast<unsigned char>(bad[m.offset]);
            bad[m.offset] = static_cast<char>(m.kind == 0 ? b ^ 0xFF : b + 1);
            inputs.push_back(bad);
            std::string dir = base / ("m" + std::to_string(k));
            std::filesystem::create_directories(dir + "/work");
            if (sfx) {
                writeFile(dir + "/arc.exe", stub + bad);
                chmod((dir + "/arc.exe").c_str(), 0755);
                children.push_back(
                    spawnProgram(dir + "/arc.exe", {}, dir + "/work", dir + "/out", dir + "/err"));
            } else {
                writeFile(dir + "/arc.tuk", bad);
                std::vector<std::string> args = {cmd, "../arc"};
                if (update) args.push_back("m2.txt");
                children.push_back(
                    spawnProgram(tukPath(), args, dir + "/work", dir + "/out", dir + "/err"));
            }
        }
        for (std::size_t k = first; k < last; ++k) {
            RunResult r = waitSpawned(children[k - first], HANG_SECONDS);
            const Mutation& m = mutations[k];
            EXPECT_TRUE(allowed.count(r.exitCode))
                << cmd << " at offset " << m.offset << (m.kind ? " +1" : " ^0xFF") << ": exit "
                << r.exitCode << "\n"
                << r.err;
            if (!update) continue;
            const std::string dir = base / ("m" + std::to_string(k));
            const std::string now = readFile(dir + "/arc.tuk");
            if (r.exitCode != 0 && r.exitCode != 28) {
                EXPECT_EQ(now, inputs[k - first])
                    << "failed update changed the archive at offset " << m.offset;
            } else if (now != inputs[k - first]) {
                RunOptions o;
                o.cwd = dir;
                RunResult list = runTuk({"l", "arc"}, o);
                EXPECT_TRUE(list.exitCode == 0 || list.exitCode == 28)
                    << "the archive written at offset " << m.offset << (m.kind ? " +1" : " ^0xFF")
                    << " lists with exit " << list.exitCode << "\n"
                    << list.err;
            }
        }
        // Every change lies in a mutation's own directory; only x, d and the stub write below
        // work/ (d its temporary archive, left there when the run stops on an error).
        std::set<std::string> batchDirs;
        for (std::size_t k = first; k < last; ++k) batchDirs.insert("m" + std::to_string(k));
        for (const auto& p : changedPaths(before, snapshotTree(base.path))) {
            std::string mdir = p.substr(0, p.find('/'));
            std::string rest = p.size() > mdir.size() ? p.substr(mdir.size() + 1) : "";
            bool own = batchDirs.count(mdir) &&
                       (rest.empty() || rest == "arc.tuk" || rest == "arc.exe" || rest == "out" ||
                        rest == "err" || rest == "work" ||
                        ((cmd == "x" || update || sfx) && rest.rfind("work/", 0) == 0));
            EXPECT_TRUE(own) << "written outside: " << p;
        }
        for (std::size_t k = first; k < last; ++k) removeTree(base / ("m" + std::to_string(k)));
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, Corruption, ::testing::Values("l", "t", "x", "d", "sfx"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
