// Fault injection for the end-to-end tests: running the programs under a file-size limit, with a
// signal delivered at a chosen moment, or several at once; and snapshots of directory trees.
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

struct FaultOptions {
    std::string cwd;               // empty: the current directory
    std::string locale = "C";      // LC_ALL of the child
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes with SIGXFSZ ignored; -1: none
    int signal = 0;                // delivered once, when the trigger below is reached
    int afterConsoleCrs = -1;      // trigger: this many '\r' seen on the console (standard error)
    std::string afterConsoleText;  // trigger: this text seen on the console
    double afterSeconds = -1;      // trigger: this long after the first console byte ...
    bool timeFromStart = false;    // ... or after the start of the child
    double timeoutSeconds = 20;    // the child is killed (and timedOut set) after this
    // Run right after the signal was sent, with the child's pid (after SIGSTOP: change what the
    // child works on, then SIGCONT).
    std::function<void(pid_t)> afterSignal;
    // Capacity of the standard error pipe in bytes (rounded up to a page by the host); 0: the
    // default. A small pipe keeps the child's console from running far ahead of the trigger.
    int errPipeSize = 0;
};

struct FaultResult : RunResult {
    bool signalSent = false;
    bool timedOut = false;
};

// Runs exe in a new session (no controlling terminal: the console lands on standard error).
FaultResult runFaulty(const std::string& exe, const std::vector<std::string>& args,
                      const FaultOptions& options);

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

// Every path below root, relative, mapped to its content: files their bytes, directories "<dir>",
// symbolic links "<link>" and their target. Links are not followed.
std::map<std::string, std::string> snapshotTree(const std::string& root);
// Paths present in `after` that are missing from or differ in `before`.
std::vector<std::string> changedPaths(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after);
