// Snapshots of directory trees for the fault tests: what a run changed. The runs themselves go
// through the harness's runner (file-size limit, signals, several children at once).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "harness.h"

// Every path below root, relative, mapped to its content: files their bytes, directories "<dir>",
// symbolic links "<link>" and their target. Links are not followed.
std::map<std::string, std::string> snapshotTree(const std::string& root);
// Paths present in `after` that are missing from or differ in `before`.
std::vector<std::string> changedPaths(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after);
