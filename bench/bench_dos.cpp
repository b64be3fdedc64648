// Cost of the host layer's hot services: case-insensitive lookup of every file of a large
// directory (linear overall thanks to the directory cache), naming new files, and byte-wise
// stream reading and writing. Run by hand: build/<dir>/bench/bench_dos [directory]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/dir.h"
#include "dos/file.h"
#include "dos/names.h"

namespace {

// Each size gets its own directory of that many empty files, to show how lookup cost grows with
// directory size.
constexpr int SIZES[] = {2000, 20000};             // files per directory
constexpr std::uint32_t STREAM_BYTES = 64u << 20;  // bytes moved through dosPutc/dosGetc

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void benchLookup(const std::string& base, int n) {
    std::string dir = base + "/look" + std::to_string(n);
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < n; ++i) {
        // The files are created with mixed-case names, but looked up below as "FILE<i>.DAT". Each
        // lookup therefore has to match without regard to case.
        std::string name = dir + "/File" + std::to_string(i) + ".Dat";
        if (FILE* f = std::fopen(name.c_str(), "w")) std::fclose(f);
    }
    // The name cache is emptied first, so the timed lookups include building it for this
    // directory.
    dosForgetNameCache();
    char host[DOS_PATH_MAX];
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        // Timing every file of the directory gives the total cost of the lookups. Dividing by n
        // gives the per-name figure, which stays flat if the cache keeps the whole pass linear.
        std::string dos = dir + "/FILE" + std::to_string(i) + ".DAT";
        dosHostPath(dos.c_str(), host, sizeof host, DOS_LOOKUP_EXISTING);
    }
    double found = seconds(start);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        // These names do not exist, so this pass times naming new files with DOS_LOOKUP_CREATE.
        std::string dos = dir + "/NEW" + std::to_string(i) + ".DAT";
        dosHostPath(dos.c_str(), host, sizeof host, DOS_LOOKUP_CREATE);
    }
    double fresh = seconds(start);
    // Microseconds per name. For example, 0.04 s over 20000 names prints 2.00.
    std::printf("%6d files: other-case lookup %.2f us/name, new name %.2f us/name\n", n,
                found * 1e6 / n, fresh * 1e6 / n);
    // The directory and all its files are removed through the shell, so that base can be removed
    // at the end.
    std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0) std::printf("could not remove %s\n", dir.c_str());
}

void benchStreams(const std::string& base) {
    std::string name = base + "/STREAM.BIN";
    auto start = std::chrono::steady_clock::now();
    DosFile* f = dosOpen(name.c_str(), DOS_WRITE_BIN);
    if (!f) return;
    for (std::uint32_t i = 0; i < STREAM_BYTES; ++i) dosPutc(f, static_cast<int>(i));
    dosClose(f);
    double put = seconds(start);
    start = std::chrono::steady_clock::now();
    f = dosOpen(name.c_str(), DOS_READ_BIN);
    std::uint32_t sum = 0;
    // Reads until dosGetc returns a negative value. Summing the bytes gives the loop a printed
    // result.
    for (int c; (c = dosGetc(f)) >= 0;) sum += static_cast<std::uint32_t>(c);
    dosClose(f);
    double get = seconds(start);
    std::printf("dosPutc %.0f MB/s, dosGetc %.0f MB/s (sum %u)\n", STREAM_BYTES / put / 1e6,
                STREAM_BYTES / get / 1e6, sum);
    unlink(name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string base = argc > 1 ? argv[1] : "/tmp";
    // The process id in the name keeps two runs in the same base directory apart.
    base += "/bench_dos." + std::to_string(getpid());
    if (mkdir(base.c_str(), 0755) != 0) return 1;
    for (int n : SIZES) benchLookup(base, n);
    benchStreams(base);
    // Succeeds only when base is empty, which holds once each benchLookup has removed its
    // directory and benchStreams has deleted its file.
    rmdir(base.c_str());
    return 0;
}
