// In-process decoding with CRC-32 by libdeflate over a corpus, for side-by-side
// figures with bench_codec's unsqueeze: each file is deflated once at level 6,
// then inflated and checksummed (best of N runs, in thread CPU time like
// bench_codec). Built only where libdeflate's header and library are installed.
// Usage: bench_libdeflate [-rN runs, best of] file-or-dir...
// The last line ("total <bytes> <seconds>") is read by bench/run_codec.sh.
#include <dirent.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Reads the file whole as bytes. A file that cannot be opened gives an empty vector, and main
// skips empty inputs.
Bytes readWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Turns a path into a list of files. A plain file is added as it is. A directory is walked
// recursively with its entries sorted by name, so the order is the same on every run. Names that
// start with a dot are skipped, and a path that stat cannot see is dropped without a message.
void collect(const std::string &path, std::vector<std::string> &files) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return;
  if (!S_ISDIR(st.st_mode)) {
    files.push_back(path);
    return;
  }
  std::vector<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.')
        names.push_back(path + "/" + e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string &n : names)
    collect(n, files);
}

} // namespace

int main(int argc, char **argv) {
  int runs = 5;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    // "-rN" sets the number of timed runs only when N is positive. Anything else, such as "-r0",
    // is taken as a path.
    if (std::strncmp(argv[i], "-r", 2) == 0 && std::atoi(argv[i] + 2) > 0)
      runs = std::atoi(argv[i] + 2);
    else
      collect(argv[i], files);
  }
  if (files.empty()) {
    std::fprintf(stderr,
                 "usage: bench_libdeflate [-rN] file-or-directory...\n");
    return 2;
  }
  libdeflate_compressor *c = libdeflate_alloc_compressor(6);
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  double totalIn = 0, totalSeconds = 0;
  bool ok = true;
  for (const std::string &path : files) {
    const Bytes input = readWhole(path);
    if (input.empty())
      continue;
    // Compresses into a buffer of the bound's size, then shrinks it to the length actually
    // produced.
    Bytes packed(libdeflate_deflate_compress_bound(c, input.size()));
    packed.resize(libdeflate_deflate_compress(c, input.data(), input.size(),
                                              packed.data(), packed.size()));
    // The reference CRC of the original. Each run compares it with the CRC of the bytes it
    // inflated.
    const std::uint32_t want = libdeflate_crc32(0, input.data(), input.size());
    Bytes out(input.size());
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
      timespec t0{}, t1{};
      // Thread CPU time brackets both the inflate and the CRC, so both count toward the rate.
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
      std::size_t got = 0;
      const bool good = libdeflate_deflate_decompress(
                            d, packed.data(), packed.size(), out.data(),
                            out.size(), &got) == LIBDEFLATE_SUCCESS;
      const std::uint32_t crc = libdeflate_crc32(0, out.data(), got);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
      const double took = static_cast<double>(t1.tv_sec - t0.tv_sec) +
                          static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
      // A failed decode or a CRC mismatch in any run of any file clears ok. The summary then shows
      // MISMATCH and the exit status becomes 1.
      ok = ok && good && crc == want;
      best = std::min(best, took);
    }
    // Prints per file: the base name, the original size, the deflated size, and the original bytes
    // divided by the best time.
    std::printf("%-22s %10zu %10zu %10.1f MB/s\n",
                path.substr(path.find_last_of('/') + 1).c_str(), input.size(),
                packed.size(), input.size() / best / 1e6);
    totalIn += input.size();
    // The total time is the sum of each file's best run, not the best of whole-corpus runs.
    totalSeconds += best;
  }
  libdeflate_free_compressor(c);
  libdeflate_free_decompressor(d);
  std::printf("all %.0f bytes: inflate + CRC-32 %.1f MB/s%s\n", totalIn,
              totalIn / totalSeconds / 1e6, ok ? "" : "  MISMATCH");
  // Prints input bytes and seconds, in the form the script parses.
  std::printf("total %.0f %.6f\n", totalIn, totalSeconds);
  return ok ? 0 : 1;
}
