// Commands that work on several entries at once: whatever the number of threads (TUK_THREADS),
// they write the same archive bytes, show the same lines and end with the same code as the one
// thread that works through the entries one by one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "support_codec.h"
#include "support_entryops.h"
#include "support_fault.h"

namespace {

std::string noiseOf(int seed, std::size_t size) {
    std::string s(size, '\0');
    std::uint64_t x = 88172645463325252ull + static_cast<std::uint64_t>(seed);
    for (char& c : s) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x >> 32);
    }
    return s;
}

FixtureEntry storedEntry(const std::string& name, const std::string& plain) {
    FixtureEntry e;
    e.name = name;
    e.data = plain;
    return e;
}

constexpr const char* THREAD_COUNTS[] = {"1", "2", "8"};

// Runs tuk with the arguments under each thread count, each time in a fresh directory that
// holds only the archive, and expects every run to end like the first (one thread): same code,
// same standard output, same standard error (which holds the console here: the runs have no
// terminal), the same files left in the directory. expectedCode -1: whatever one thread gives.
void expectSameRuns(const std::string& archive, const std::vector<std::string>& args,
                    int expectedCode) {
    RunResult one;
    std::map<std::string, std::string> oneTree;
    for (const char* threads : THREAD_COUNTS) {
        SCOPED_TRACE(std::string("TUK_THREADS=") + threads);
        TempDir dir;
        writeFile(dir / "arc.tuk", archive);
        RunOptions o;
        o.cwd = dir.path;
        o.env = {std::string("TUK_THREADS=") + threads};
        const RunResult r = runTuk(args, o);
        if (expectedCode >= 0) {
            EXPECT_EQ(r.exitCode, expectedCode) << r.err;
        }
        const std::map<std::string, std::string> tree = snapshotTree(dir.path);
        if (threads == THREAD_COUNTS[0]) {
            one = r;
            oneTree = tree;
            continue;
        }
        EXPECT_EQ(r.exitCode, one.exitCode);
        EXPECT_EQ(r.out, one.out);
        EXPECT_EQ(r.err, one.err);
        EXPECT_TRUE(tree == oneTree) << "the files left differ";
    }
}

TEST(EntriesInParallel, LinesCodesAndFilesAsWithOneThread) {
    // Entries of several chunks and of none, squeezed and stored, around a comment and a
    // special block; then the damage each case puts in the middle of them.
    // The first is large enough to be handed to a worker, so that the rest queue behind it.
    std::string good = entryBlock(storedEntry("LEAD.BIN", noiseOf(9, 100000)));
    for (int i = 0; i < 6; ++i) {
        const std::string name = "DIR/F" + std::to_string(i) + ".TXT";
        good += entryBlock(squeezedEntry(name, sampleText(i, 20000 + 37000 * i)));
    }
    const std::string stored = entryBlock(storedEntry("NOISE.BIN", noiseOf(1, 70000)));
    const std::string empty = entryBlock(storedEntry("EMPTY.TXT", ""));
    const std::string special = std::string("\x05\x03\x00xyz", 6);
    FixtureEntry badCrc = squeezedEntry("BADCRC.TXT", sampleText(40, 90000));
    badCrc.crc = fixtureCrc("something else");
    FixtureEntry badStream = squeezedEntry("BROKEN.TXT", sampleText(41, 90000));
    for (std::size_t i = badStream.data.size() / 3; i < badStream.data.size(); i += 7)
        badStream.data[i] = static_cast<char>(badStream.data[i] ^ 0x5A);
    FixtureEntry unknown = storedEntry("METHOD5.BIN", "five");
    unknown.method = 5;
    FixtureEntry sizes = storedEntry("SIZES.BIN", noiseOf(2, 40000));
    sizes.originalSize = 50000;
    std::string badSum = entryBlock(squeezedEntry("SUM.TXT", sampleText(42, 5000)));
    badSum[1] = static_cast<char>(badSum[1] + 1);
    // Heavier than the damaged entries before it, so that it is decoded before them.
    const std::string heavy = entryBlock(storedEntry("HEAVY.BIN", noiseOf(4, 400000))) +
                              entryBlock(squeezedEntry("HEAVY.TXT", sampleText(44, 600000)));
    const std::string cutStored =
        entryBlock(storedEntry("CUT.BIN", noiseOf(3, 100000))).substr(0, 60000);
    const std::string cutSqueezed =
        entryBlock(squeezedEntry("CUT.TXT", sampleText(43, 300000))).substr(0, 30000);

    const struct Case {
        const char* label;
        std::string blocks;  // without the archive header and end
        std::vector<std::string> args;
        int code;  // -1: 28 or 30, whatever one thread ends with
        bool cut = false;
    } cases[] = {
        {"clean",
         storedCommentBlock("a comment\n") + good + special + stored + empty + good,
         {"t", "arc"},
         0},
        {"clean, terse", good + stored, {"t", "arc", "-b"}, 0},
        {"selected by name", good + stored + good, {"t", "arc", "*.BIN", "DIR/F3.TXT"}, 0},
        {"CRC error", good + entryBlock(badCrc) + stored + good, {"t", "arc"}, 28},
        {"sizes of a stored entry differ", good + entryBlock(sizes) + good, {"t", "arc"}, 28},
        {"unknown method", good + entryBlock(unknown) + good, {"t", "arc"}, 0},
        {"corrupt stream", good + entryBlock(badStream) + good, {"t", "arc"}, -1},
        {"CRC error, heavier entries after it",
         good + entryBlock(badCrc) + heavy + good,
         {"t", "arc"},
         28},
        {"corrupt stream, heavier entries after it",
         good + entryBlock(badStream) + heavy + good,
         {"t", "arc"},
         -1},
        {"header sum", good + badSum + good, {"t", "arc"}, 19},
        {"stored data cut short", good + cutStored, {"t", "arc"}, 5, true},
        {"squeezed data cut short", good + cutSqueezed, {"t", "arc"}, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = archiveOf(c.blocks);
        if (c.cut) bytes.pop_back();  // the archive ends where the data was cut
        TempDir dir;
        writeFile(dir / "arc.tuk", bytes);
        RunOptions o;
        o.cwd = dir.path;
        o.env = {"TUK_THREADS=1"};
        int code = c.code;
        if (code < 0) {
            code = runTuk(c.args, o).exitCode;
            EXPECT_TRUE(code == 30 || code == 28) << code;
        }
        expectSameRuns(bytes, c.args, code);
        // The same archive extracted, with and without paths, and shown.
        for (const char* command : {"x", "e", "p"}) {
            SCOPED_TRACE(command);
            std::vector<std::string> args = c.args;
            args[0] = command;
            expectSameRuns(bytes, args, -1);
        }
    }
}

constexpr long long FILE_TIME = 1600000000;   // 2020-09-13
constexpr long long NEWER_TIME = 1700000000;  // 2023-11-14

// The files of the add tests, of different kinds: text of several blocks, text with long runs,
// noise (squeezed, given up, stored), a file stored by its extension, an empty one, tiny ones.
void writeAddFiles(const std::string& dir) {
    writeFile(dir + "/text.txt", sampleText(1, 300000));
    writeFile(dir + "/runs.txt",
              std::string(70000, 'a') + sampleText(2, 5000) + std::string(9000, 'b'));
    writeFile(dir + "/noise.bin", noiseOf(3, 90000));
    writeFile(dir + "/pack.zip", sampleText(4, 40000));
    writeFile(dir + "/empty.txt", "");
    writeFile(dir + "/sub/small.c", "int main(void) { return 0; }\n");
    for (int i = 0; i < 12; ++i)
        writeFile(dir + "/sub/t" + std::to_string(i) + ".txt", sampleText(i, 900 * i));
    writeFile(dir + "/mixed.dat", sampleText(5, 50000) + noiseOf(6, 30000) + sampleText(7, 50000));
    // The same times in every run, so that the entry headers compare equal.
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir))
        setMtime(f.path(), FILE_TIME);
}

// Runs tuk under each thread count in a fresh copy of `setUp`'s directory and expects the
// archive bytes, the lines and the code of one thread. env: more of tuk's environment.
void expectSameAdds(void (*setUp)(const std::string&), const std::vector<std::string>& args,
                    int expectedCode, const std::vector<std::string>& env = {}) {
    std::string archive;
    RunResult one;
    for (const char* threads : THREAD_COUNTS) {
        SCOPED_TRACE(std::string("TUK_THREADS=") + threads);
        TempDir dir;
        setUp(dir.path);
        RunOptions o;
        o.cwd = dir.path;
        o.env = env;
        o.env.push_back(std::string("TUK_THREADS=") + threads);
        const RunResult r = runTuk(args, o);
        EXPECT_EQ(r.exitCode, expectedCode) << r.err;
        const std::string bytes = readFile(dir / "arc.tuk");
        if (threads == THREAD_COUNTS[0]) {
            one = r;
            archive = bytes;
            continue;
        }
        EXPECT_TRUE(bytes == archive) << "the archives differ";
        EXPECT_EQ(r.out, one.out);
        EXPECT_EQ(r.err, one.err);
    }
}

TEST(AddInParallel, ArchivesAndLinesAsWithOneThread) {
    for (const char* method : {"-m1", "-m2", "-m3", "-m4"}) {
        for (const char* level : {"-q0", "-q5", "-q9"}) {
            SCOPED_TRACE(std::string(method) + level);
            expectSameAdds(writeAddFiles, {"a", "arc", "*.*", "sub/*.*", method, level}, 0);
        }
    }
    expectSameAdds(writeAddFiles, {"a", "arc", "-m0", "-s", "*.*"}, 0);
    expectSameAdds(writeAddFiles, {"a", "arc", "-b", "-xt0", "*.*", "sub/*.*"}, 0);
}

// Files that cannot be added between files that can, a file that grows while it is read (one
// of the host's own, which reports no length), and updates that replace entries in the middle
// of an archive and add new files behind it.
void writeUpdateFiles(const std::string& dir) {
    writeAddFiles(dir);
    RunOptions o;
    o.cwd = dir;
    o.env = {"TUK_THREADS=1"};
    ASSERT_EQ(runTuk({"a", "arc", "*.*", "sub/*.*"}, o).exitCode, 0);
    // Newer than their entries: every other file, and a new one.
    for (const char* name : {"text.txt", "noise.bin", "empty.txt", "sub/t3.txt", "sub/t4.txt"})
        writeFile(dir + "/" + name, sampleText(9, 70000) + name);
    writeFile(dir + "/new.txt", sampleText(10, 20000));
    setMtime(dir + "/new.txt", FILE_TIME);
    for (const char* name : {"text.txt", "noise.bin", "empty.txt", "sub/t3.txt", "sub/t4.txt"})
        setMtime(dir + "/" + name, NEWER_TIME);
}

void writeFilesWithGaps(const std::string& dir) {
    writeAddFiles(dir);
    symlink("loop.txt", (dir + "/loop.txt").c_str());
}

TEST(AddInParallel, FailuresAndUpdatesAsWithOneThread) {
    expectSameAdds(writeFilesWithGaps,
                   {"a", "arc", "text.txt", "missing.txt", "runs.txt", "loop.txt", "noise.bin"},
                   28);
    struct stat st {};
    if (stat("/proc/version", &st) == 0 && st.st_size == 0) {
        expectSameAdds(writeAddFiles, {"a", "arc", "-p3", "text.txt", "/proc/version", "runs.txt"},
                       28);
    }
    expectSameAdds(writeUpdateFiles, {"u", "arc", "*.*", "sub/*.*"}, 0);
    expectSameAdds(writeUpdateFiles, {"a", "arc", "text.txt", "runs.txt", "sub/t4.txt", "new.txt"},
                   0);
}

// Files larger than the bytes the workers may hold are added on their own, between queued ones;
// files that together pass that bound wait for room. Mostly stored by their extension, and at
// level 9, to keep the runs short.
void writeLargeFiles(const std::string& dir) {
    writeFile(dir + "/a.txt", sampleText(11, 30000));
    writeFile(dir + "/big.zip", noiseOf(12, 33u << 20));
    writeFile(dir + "/mid1.zip", noiseOf(13, 17u << 20));
    writeFile(dir + "/mid2.txt", sampleText(14, 1u << 20));
    writeFile(dir + "/mid3.zip", noiseOf(15, 15u << 20));
    writeFile(dir + "/z.txt", sampleText(16, 5000));
    for (const auto& f : std::filesystem::directory_iterator(dir)) setMtime(f.path(), FILE_TIME);
}

TEST(AddInParallel, FilesPastTheMemoryBoundAsWithOneThread) {
    expectSameAdds(
        writeLargeFiles,
        {"a", "arc", "-q9", "a.txt", "big.zip", "mid1.zip", "mid2.txt", "mid3.zip", "z.txt"}, 0);
}

// Files large enough to be squeezed in segments on several threads: text, text with runs of
// one byte longer than a segment, noise that is given up at once, and text that turns into noise
// and is given up late.
void writeSegmentedFiles(const std::string& dir) {
    writeFile(dir + "/text.txt", sampleText(21, 1600000));
    writeFile(dir + "/runs.txt", sampleText(22, 300000) + std::string(700000, '\0') +
                                     sampleText(23, 200000) + std::string(400000, 'r'));
    writeFile(dir + "/noise.bin", noiseOf(24, 1100000));
    // Given up once the noise has used up what the text saved.
    writeFile(dir + "/late.dat", sampleText(25, 6000) + noiseOf(26, 1500000));
    for (const auto& f : std::filesystem::directory_iterator(dir)) setMtime(f.path(), FILE_TIME);
}

TEST(AddInParallel, LargeFilesSqueezedInSegmentsAsWithOneThread) {
    for (const char* method : {"-m1", "-m2", "-m3", "-m4"}) {
        SCOPED_TRACE(method);
        expectSameAdds(writeSegmentedFiles, {"a", "arc", "*.*", method}, 0);
    }
    expectSameAdds(writeSegmentedFiles, {"a", "arc", "*.*", "-q0", "-b"}, 0);
    expectSameAdds(writeSegmentedFiles, {"a", "arc", "*.*", "-q9"}, 0);
}

// Files larger than the bytes the workers may hold (lowered here to 2 MB, so that a file of more
// than 1 MB is too large) are still squeezed in segments, read through a window whose memory is
// given back behind the join, their streams written straight into the archive: text long enough
// for the window to move on several times, runs of one byte, noise given up at once and text that
// turns into noise and is given up late (both stored from the file again), a file just above the
// bound and one at it (held whole), a file too large that is stored by its extension, and small
// files queued before and after them.
void writeWindowFiles(const std::string& dir) {
    writeSegmentedFiles(dir);
    writeFile(dir + "/long.txt", sampleText(31, 2600000) + sampleText(32, 2600000));
    writeFile(dir + "/above.txt", sampleText(33, (1u << 20) + 1));
    writeFile(dir + "/at.txt", sampleText(34, 1u << 20));
    writeFile(dir + "/packed.zip", noiseOf(35, 1500000));
    writeFile(dir + "/a.txt", sampleText(36, 20000));
    writeFile(dir + "/z.txt", sampleText(37, 3000));
    for (const auto& f : std::filesystem::directory_iterator(dir)) setMtime(f.path(), FILE_TIME);
}

constexpr const char* WINDOW_BOUND = "TUK_ADD_MEMORY=2097152";

TEST(AddInParallel, FilesTooLargeToHoldSqueezedThroughAWindowAsWithOneThread) {
    const std::vector<std::string> files = {"a.txt",      "long.txt", "runs.txt",  "noise.bin",
                                            "z.txt",      "late.dat", "above.txt", "at.txt",
                                            "packed.zip", "text.txt"};
    for (const char* method : {"-m1", "-m2", "-m3", "-m4"}) {
        SCOPED_TRACE(method);
        std::vector<std::string> args = {"a", "arc", method};
        args.insert(args.end(), files.begin(), files.end());
        expectSameAdds(writeWindowFiles, args, 0, {WINDOW_BOUND});
    }
    expectSameAdds(writeWindowFiles, {"a", "arc", "-q0", "-b", "long.txt", "late.dat", "a.txt"}, 0,
                   {WINDOW_BOUND});
    expectSameAdds(writeWindowFiles, {"a", "arc", "-q9", "runs.txt", "long.txt"}, 0,
                   {WINDOW_BOUND});
}

// A break while large files are parsed in segments and joined on the workers, from the scan to
// the progress of the first file shown (the joins of the files behind it go on meanwhile): the
// run waits for every segment and join it handed out, ends with "Break pressed!" and code 24, and
// leaves the directory as it was, or with the complete new archive when the break came after it
// was made (the console of this run is shorter than a pipe, so the run may be far ahead of it).
TEST(AddInParallel, BreakWhileLargeFilesAreJoined) {
    const auto namesIn = [](const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& f : std::filesystem::directory_iterator(dir))
            names.push_back(f.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Also with files too large to hold, read through a window and joined into the archive.
    const struct {
        int crs;
        bool windowed;
    } cases[] = {{0, false}, {3, false}, {60, false}, {0, true}, {60, true}, {400, true}};
    for (const auto& [crs, windowed] : cases) {
        SCOPED_TRACE("after " + std::to_string(crs) + " console returns" +
                     (windowed ? ", through a window" : ""));
        TempDir dir;
        if (windowed)
            writeWindowFiles(dir.path);
        else
            writeSegmentedFiles(dir.path);
        const std::vector<std::string> before = namesIn(dir.path);
        RunOptions o;
        o.cwd = dir.path;
        o.env = {"TUK_THREADS=8"};
        if (windowed) o.env.push_back(WINDOW_BOUND);
        o.signal = SIGINT;
        o.afterConsoleCrs = crs;
        o.errPipeSize = 4096;
        // Through a window, the file read and joined first, so that the break comes in its join.
        const RunResult r =
            runTuk(windowed ? std::vector<std::string>{"a", "arc", "long.txt", "late.dat", "a.txt"}
                            : std::vector<std::string>{"a", "arc", "*.*"},
                   o);
        ASSERT_TRUE(r.signalSent);
        EXPECT_EQ(r.exitCode, 24) << r.err;
        EXPECT_NE(r.err.find("\n^Break pressed!\n"), std::string::npos) << r.err;
        std::vector<std::string> after = namesIn(dir.path);
        const auto made = std::find(after.begin(), after.end(), "arc.tuk");
        if (made != after.end()) {
            after.erase(made);
            RunOptions t;
            t.cwd = dir.path;
            EXPECT_EQ(runTuk({"t", "arc"}, t).exitCode, 0) << "an incomplete archive was left";
        }
        EXPECT_EQ(after, before) << r.err;
    }
}

}  // namespace
