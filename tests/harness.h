// Test helpers: temporary directories, whole-file reads and writes, and the one runner of child
// processes: the real programs, or a piece of the test run in a forked child, with standard input,
// working directory, locale, a file-size limit, a signal at a chosen moment, or a terminal.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct RunResult {
    int exitCode = -1;     // exit status, or 128 + signal number
    std::string out;       // standard output (also standard error with `merged`)
    std::string err;       // standard error (also the console: children run without a terminal)
    std::string terminal;  // with `terminal`: everything that reached it
    bool signalSent = false;
    bool timedOut = false;  // the child was killed after timeoutSeconds
};

struct RunOptions {
    std::string cwd;               // empty: the current directory
    std::string input;             // standard input (closed after it)
    std::string locale = "C";      // LC_ALL of a program
    std::vector<std::string> env;  // extra NAME=value entries of a program
    double timeoutSeconds = 120;   // the child is killed (and timedOut set) after this
    bool merged = false;           // standard output and error share one pipe, in order (out)
    // A fresh pseudo-terminal as the controlling terminal (result.terminal); standard output and
    // error stay pipes, so that only console text can reach it.
    bool terminal = false;
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes with SIGXFSZ ignored; -1: none
    // A signal delivered once, when the first of these triggers is reached.
    int signal = 0;
    int afterConsoleCrs = -1;      // this many '\r' seen on the console (standard error)
    std::string afterConsoleText;  // this text seen on the console
    double afterSeconds = -1;      // this long after the first console byte ...
    bool timeFromStart = false;    // ... or after the start of the child
    std::function<bool()> when;    // this returns true (asked every millisecond or so)
    // Run right after the signal was sent, with the child's pid (after SIGSTOP: change what the
    // child works on, then SIGCONT).
    std::function<void(pid_t)> afterSignal;
    // Written to standard input after the signal (and afterSignal); standard input stays open
    // until then.
    std::string inputAfterSignal;
    // Capacity of the standard error pipe in bytes (rounded up to a page by the host); 0: the
    // default. A small pipe keeps the child's console from running far ahead of the trigger.
    int errPipeSize = 0;
};

// Runs exe with args (argv[0] = exe) in a new session, so it has no controlling terminal (unless
// options.terminal). Everything the child needs is prepared before fork.
RunResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                     const RunOptions& options = {});
// Runs the built tuk.
RunResult runTuk(const std::vector<std::string>& args, const RunOptions& options = {});
// Calls fn in a forked child the same way (the locale and env options do not apply); the child
// ends with _exit(0) when fn returns.
RunResult runForked(const std::function<void()>& fn, const RunOptions& options = {});
std::string tukPath();
std::string xpandPath();

// A child started without waiting for it; standard output and error go to files.
struct Spawned {
    pid_t pid = -1;
    std::string outPath, errPath;
};
Spawned spawnProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& outPath,
                     const std::string& errPath);
RunResult waitSpawned(const Spawned& child, double timeoutSeconds);
// Stops the spawned child (SIGSTOP) as soon as its standard error holds `text`, and waits until
// it is stopped. False when it ended first, or did not get there in timeoutSeconds (then it is
// killed). Resume it with SIGCONT before waitSpawned.
bool stopWhenSeen(const Spawned& child, const std::string& text, double timeoutSeconds);

// A fresh directory under the system's temporary directory, removed with its contents by
// removeTree at the end of the test (TempDir does it automatically).
std::string makeTempDir();
void removeTree(const std::string& path);
struct TempDir {
    std::string path;
    TempDir() : path(makeTempDir()) {}
    ~TempDir() { removeTree(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::string readFile(const std::string& path);  // whole file; empty when missing
// Text of `size` bytes made of words and numbers, different for each seed: it squeezes, but
// not to nothing, so that adding it shows progress for a while.
std::string sampleText(int seed, std::size_t size);
void writeFile(const std::string& path, const std::string& data);  // creates parent dirs
bool fileExists(const std::string& path);
// Sets a file's modification and access time, not following links; a failure fails the test.
void setMtime(const std::string& path, long long seconds);
// The same for a local date and time (the host's time zone).
void setLocalMtime(const std::string& path, int year, int month, int day, int hour, int minute,
                   int second = 0);
