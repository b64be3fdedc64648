// Snapshots of directory trees for the fault tests (see support_fault.h).
#include "support_fault.h"

#include <filesystem>

// Errors go into ec and end the walk instead of throwing, so a missing or unreadable root gives
// what was collected, possibly nothing. Links are tested first: is_directory follows a link, and
// the iterator does not descend into linked directories.
std::map<std::string, std::string> snapshotTree(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root, ec).string();
        if (it->is_symlink(ec)) {
            tree[rel] = "<link>" + fs::read_symlink(it->path(), ec).string();
        } else if (it->is_directory(ec)) {
            tree[rel] = "<dir>";
        } else {
            tree[rel] = readFile(it->path().string());
        }
    }
    return tree;
}

// Only the keys of after are visited, so paths the run removed are not reported.
std::vector<std::string> changedPaths(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [path, content] : after) {
        auto it = before.find(path);
        if (it == before.end() || it->second != content) changed.push_back(path);
    }
    return changed;
}
