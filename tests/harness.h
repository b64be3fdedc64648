// Test helpers: temporary directories, whole-file reads and writes, and running the real
// programs with given arguments, standard input, working directory and locale.
#pragma once
#include <string>
#include <vector>

struct RunResult {
    int exitCode = -1;  // exit status, or 128 + signal number
    std::string out;    // standard output
    std::string err;    // standard error (also the console: children run without a terminal)
};

struct RunOptions {
    std::string cwd;               // empty: the current directory
    std::string input;             // standard input (closed after it)
    std::string locale = "C";      // LC_ALL of the child
    std::vector<std::string> env;  // extra NAME=value entries
    double timeoutSeconds = 120;   // the child is killed after this
};

// Runs exe with args (argv[0] = exe) in a new session, so it has no controlling terminal.
RunResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                     const RunOptions& options = {});
// Runs the built tuk.
RunResult runTuk(const std::vector<std::string>& args, const RunOptions& options = {});
std::string tukPath();
std::string xpandPath();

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

std::string readFile(const std::string& path);                     // whole file; empty when missing
void writeFile(const std::string& path, const std::string& data);  // creates parent dirs
bool fileExists(const std::string& path);
// Sets a file's modification and access time, not following links; a failure fails the test.
void setMtime(const std::string& path, long long seconds);
// The same for a local date and time (the host's time zone).
void setLocalMtime(const std::string& path, int year, int month, int day, int hour, int minute,
                   int second = 0);
