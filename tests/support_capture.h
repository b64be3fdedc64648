// Runs a piece of the program in a forked child without a controlling terminal, so that its
// console text, standard output, standard error and exit code can be compared exactly.
#pragma once
#include <functional>

#include "harness.h"

// Calls fn in a child process (see runForked: options.input and options.merged apply); when fn
// returns, the child ends through dosExit(0), as the program does.
RunResult runInChild(const std::function<void()>& fn, const RunOptions& options = {});
