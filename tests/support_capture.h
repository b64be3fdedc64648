// Runs a piece of the program in a forked child without a controlling terminal, so that its
// console text, standard output, standard error and exit code can be compared exactly.
#pragma once
#include <functional>
#include <string>

struct ChildResult {
    int exitCode = -1;  // exit status, or 128 + signal number
    std::string out;    // standard output (also standard error when merged)
    std::string err;    // standard error, which is also the console here
};

struct ChildOptions {
    std::string input;    // standard input (closed after it)
    bool merged = false;  // standard output and standard error share one pipe, in order
};

// Calls fn in a child process; when fn returns, the child ends through dosExit(0).
ChildResult runInChild(const std::function<void()>& fn, const ChildOptions& options = {});
