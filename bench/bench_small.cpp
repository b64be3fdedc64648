// In-process timing of many small streams through one squeezer context, as an add of many small
// files runs them: slices of 1 to 20 KB (by default) cut from the corpus files (the same slices
// every run), squeezed one after another; gives streams per second and MB/s, best of N runs. -kN
// cuts slices of N/20 to N bytes instead. Usage: bench_small [-m1..4] [-q0..9] [-rN runs] [-nN
// streams, default 10000] [-kN]
//        file-or-dir...
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codec/memory_io.h"
#include "codec/squeeze.h"
#include "codec/stream_tables.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the file whole as bytes. A file that cannot be opened gives an empty vector, which the
// size filter below drops.
Bytes readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Expands a path into files. Directories are walked recursively in sorted name order, and dot
// entries are skipped. Paths that stat cannot see are ignored.
void collect(const std::string& path, std::vector<std::string>& files) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(path + "/" + e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) collect(n, files);
}

}  // namespace

int main(int argc, char** argv) {
    // level holds the character that follows -q (by default '5'), not a number, and it is passed
    // as a character in SqueezeOptions.
    int method = 4, level = '5', runs = 5, count = 10000;
    // longest is the largest slice; slices run from longest/20 to longest bytes. -k is taken only
    // from 20 up, so the shortest slice is at least 1 byte.
    std::uint32_t longest = 20480;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "-m", 2) == 0 && a[2] >= '1' && a[2] <= '4')
            method = a[2] - '0';
        else if (std::strncmp(a, "-q", 2) == 0 && a[2] != 0)
            level = static_cast<unsigned char>(a[2]);
        else if (std::strncmp(a, "-r", 2) == 0 && std::atoi(a + 2) > 0)
            runs = std::atoi(a + 2);
        else if (std::strncmp(a, "-n", 2) == 0 && std::atoi(a + 2) > 0)
            count = std::atoi(a + 2);
        else if (std::strncmp(a, "-k", 2) == 0 && std::atoi(a + 2) >= 20)
            longest = static_cast<std::uint32_t>(std::atoi(a + 2));
        else
            collect(a, files);
    }
    std::vector<Bytes> corpus;
    for (const std::string& f : files) {
        Bytes b = readWhole(f);
        // Only files of at least longest bytes can hold any slice. This keeps f.size() - size + 1
        // below at one or more.
        if (b.size() >= longest) corpus.push_back(std::move(b));
    }
    if (corpus.empty()) {
        std::fprintf(stderr,
                     "usage: bench_small [-m1..4] [-q0..9] [-rN] [-nN] file-or-dir...\n"
                     "(files of at least N bytes, -kN, to cut the slices from)\n");
        return 2;
    }
    // The slices: a fixed pseudo-random choice of file, offset and length.
    struct Slice {
        const std::uint8_t* data;
        std::uint32_t size;
    };
    std::vector<Slice> slices;
    // A linear congruential generator with a fixed seed gives the same slices on every run, and on
    // every invocation with the same files.
    std::uint32_t x = 12345;
    double bytes = 0;
    for (int i = 0; i < count; ++i) {
        x = x * 1103515245u + 12345u;
        const Bytes& f = corpus[(x >> 16) % corpus.size()];
        x = x * 1103515245u + 12345u;
        // The length falls in [longest/20, longest]. With the default of 20480, that is 1024 to
        // 20480 bytes.
        const std::uint32_t size = longest / 20 + (x >> 8) % (longest - longest / 20 + 1);
        x = x * 1103515245u + 12345u;
        // The offset keeps the whole slice inside its file.
        const std::uint32_t at = (x >> 4) % static_cast<std::uint32_t>(f.size() - size + 1);
        slices.push_back(Slice{f.data() + at, size});
        bytes += size;
    }
    // One context is reused for every stream, the way an add of many small files reuses it.
    Squeezer* context = squeezerCreate(BLOCK_MAX);
    if (context == nullptr) return 1;
    const SqueezeOptions options{method, level, false};
    MemoryOutput out{};
    double best = 1e30, packed = 0;
    for (int r = 0; r < runs; ++r) {
        // packed is reset each run, so the final figure is one run's output.
        packed = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const Slice& s : slices) {
            MemoryInput in{s.data, s.size, 0};
            // Resetting size to 0 starts each stream at the front of the same output record.
            out.size = 0;
            const CodecReader reader = memoryReader(&in);
            const CodecWriter writer = memoryWriter(&out);
            SqueezeTotals totals;
            squeezeStream(context, &options, s.size, &reader, &writer, nullptr, &totals);
            // A stream abandoned because its output would outgrow its input counts at its plain
            // size, as it would be stored.
            packed += totals.stored ? s.size : totals.packedBytes;
        }
        // Wall-clock time from steady_clock, unlike bench_libdeflate's thread CPU time.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    memoryOutputFree(&out);
    squeezerFree(context);
    std::printf("%d streams of %u-%u bytes, %.0f bytes -> %.0f: %.0f streams/s, %.1f MB/s\n", count,
                longest / 20, longest, bytes, packed, count / best, bytes / best / 1e6);
    // Prints stream count, plain bytes, packed bytes and best seconds as the final line.
    std::printf("total %d %.0f %.0f %.6f\n", count, bytes, packed, best);
    return 0;
}
