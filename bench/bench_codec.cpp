// In-process timing of the codec over a corpus: squeeze (method and speed level
// as given, default 4 and '5') and unsqueeze with the CRC-32 a test or extract
// runs, per file and overall, in MB/s of original bytes (by thread CPU time),
// with the compressed size and the heap the codec keeps. Usage: bench_codec
// [-m1..4] [-q0..9] [-rN runs, best of] [-rdN decoding runs] file-or-dir... The
// last line ("total ...") is read by bench/run_codec.sh.
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "codec/decode.h"
#include "codec/memory_io.h"
#include "codec/squeeze.h"
#include "codec/stream_tables.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Seconds of this thread's CPU time: other load on the machine counts less than
// in wall time.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string cpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) {
      auto colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  return "unknown";
}

Bytes readWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  Bytes data(static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg())));
  in.seekg(0);
  in.read(reinterpret_cast<char *>(data.data()),
          static_cast<std::streamsize>(data.size()));
  return data;
}

void collect(const std::string &path, std::vector<std::string> &files) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "bench_codec: no such file: %s\n", path.c_str());
    return;
  }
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

struct Squeezed {
  Bytes stream;
  bool stored = false; // compression did not pay: tuk stores the file
  std::uint32_t crc = 0;
};

// Squeezes like an add: through a context kept for the whole run, checksumming
// the input as the program's reader does.
Squeezed squeezeBytes(Squeezer *context, const Bytes &input, int method,
                      int level) {
  const SqueezeOptions options{method, level, false};
  MemoryInput in{input.data(), static_cast<std::uint32_t>(input.size()), 0};
  static MemoryOutput out{};
  out.size = 0;
  const CodecWriter writer = memoryWriter(&out);
  SqueezeTotals totals;
  squeezeFromMemory(context, &options, &in, &writer, &totals);
  Squeezed s;
  s.stream.assign(out.data, out.data + out.size);
  s.stored = totals.stored;
  s.crc = crc32Update(0, input.data(), in.pos);
  return s;
}

bool checksumWrite(void *user, const std::uint8_t *data, std::uint32_t n) {
  auto *crc = static_cast<std::uint32_t *>(user);
  *crc = crc32Update(*crc, data, n);
  return true;
}

// Decodes and checksums like the test command; returns the CRC.
std::uint32_t unsqueezeBytes(const Bytes &stream, int method,
                             std::uint32_t size) {
  static Unsqueezer u;
  MemoryInput in{stream.data(), static_cast<std::uint32_t>(stream.size()), 0};
  std::uint32_t crc = 0;
  const CodecWriter writer{checksumWrite, &crc};
  if (unsqueezeFromMemory(&u, method, &in, size, &writer) != CODEC_OK)
    return ~crc;
  return crc;
}

// A stored file is only checksummed on test.
std::uint32_t checksumBytes(const Bytes &data) {
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < data.size(); at += WINDOW_SIZE)
    crc = crc32Update(crc, &data[at],
                      static_cast<std::uint32_t>(std::min<std::size_t>(
                          WINDOW_SIZE, data.size() - at)));
  return crc;
}

template <class F> double bestSeconds(int runs, F &&f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double start = cpuSeconds();
    f();
    best = std::min(best, cpuSeconds() - start);
  }
  return best;
}

double mbps(double bytes, double seconds) {
  return seconds > 0 ? bytes / seconds / 1e6 : 0;
}

} // namespace

int main(int argc, char **argv) {
  int method = 4;
  int level = '5';
  int runs = 3;
  int decodeRuns = 0; // 0: as many as runs
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (std::strncmp(a, "-m", 2) == 0 && a[2] >= '1' && a[2] <= '4')
      method = a[2] - '0';
    else if (std::strncmp(a, "-q", 2) == 0 && a[2] != 0)
      level = static_cast<unsigned char>(a[2]);
    else if (std::strncmp(a, "-rd", 3) == 0 && std::atoi(a + 3) > 0)
      decodeRuns = std::atoi(a + 3);
    else if (std::strncmp(a, "-r", 2) == 0 && std::atoi(a + 2) > 0)
      runs = std::atoi(a + 2);
    else
      collect(a, files);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_codec [-m1..4] [-q0..9] [-rN] [-rdN] "
                         "file-or-directory...\n");
    return 2;
  }
  crc32Init();
  Squeezer *context = squeezerCreate(BLOCK_MAX);
  if (context == nullptr) {
    std::fprintf(stderr, "bench_codec: out of memory\n");
    return 1;
  }

  std::printf("method %d, level %c, best of %d runs; machine: %s\n", method,
              level, runs, cpuModel().c_str());
  std::printf("%-22s %10s %10s %7s %10s %10s\n", "file", "bytes", "packed",
              "ratio", "sq MB/s", "unsq MB/s");
  double totalIn = 0, totalOut = 0, totalSq = 0, totalUnsq = 0;
  bool allOk = true;
  for (const std::string &path : files) {
    const Bytes input = readWhole(path);
    if (input.empty())
      continue;
    Squeezed s;
    const double sq = bestSeconds(
        runs, [&] { s = squeezeBytes(context, input, method, level); });
    std::uint32_t crc = 0;
    const auto size = static_cast<std::uint32_t>(input.size());
    const double unsq = bestSeconds(decodeRuns > 0 ? decodeRuns : runs, [&] {
      crc = s.stored ? checksumBytes(input)
                     : unsqueezeBytes(s.stream, method, size);
    });
    const bool ok = crc == s.crc;
    allOk = allOk && ok;
    const double packed = s.stored ? input.size() : s.stream.size();
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::printf("%-22s %10zu %10.0f %6.1f%% %10.1f %10.1f%s%s\n", name.c_str(),
                input.size(), packed, 100.0 * packed / input.size(),
                mbps(input.size(), sq), mbps(input.size(), unsq),
                s.stored ? "  stored" : "", ok ? "" : "  CRC MISMATCH");
    totalIn += input.size();
    totalOut += packed;
    totalSq += sq;
    totalUnsq += unsq;
  }
  struct mallinfo2 heap = mallinfo2();
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%-22s %10.0f %10.0f %6.1f%% %10.1f %10.1f\n", "all", totalIn,
              totalOut, 100.0 * totalOut / totalIn, mbps(totalIn, totalSq),
              mbps(totalIn, totalUnsq));
  std::printf("heap kept by the codec: %zu KB (process peak RSS %ld KB, corpus "
              "included)\n",
              heap.uordblks / 1024, usage.ru_maxrss);
  std::printf("total %.0f %.0f %.6f %.6f %s\n", totalIn, totalOut, totalSq,
              totalUnsq, allOk ? "ok" : "mismatch");
  return allOk ? 0 : 1;
}
