// Throughput of crc32Update over a 64 MB buffer, with the machine it ran on.
// Run by hand: build/<dir>/bench/bench_crc
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "archive/crc32.h"

namespace {

// 64 MB, a whole multiple of CHUNK, so the inner loop never passes a short last chunk.
constexpr std::size_t BUFFER_SIZE = 64u << 20;
constexpr std::uint32_t CHUNK = 32768;  // the size callers pass
constexpr int ROUNDS = 5;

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

}  // namespace

int main() {
    crc32Init();
    std::vector<unsigned char> buffer(BUFFER_SIZE);
    std::uint32_t x = 1;
    // Fills the buffer from a fixed linear congruential sequence, taking the top byte of each
    // state. Every run therefore checksums the same bytes, and the printed crc can be compared
    // between runs.
    for (auto& b : buffer) b = static_cast<unsigned char>((x = x * 1664525u + 1013904223u) >> 24);
    double best = 1e9;
    std::uint32_t crc = 0;
    // Only the fastest of the ROUNDS passes is reported, so passes slowed by other load on the
    // machine do not count.
    for (int round = 0; round < ROUNDS; ++round) {
        auto start = std::chrono::steady_clock::now();
        std::uint32_t c = 0;
        for (std::size_t at = 0; at < BUFFER_SIZE; at += CHUNK)
            c = crc32Update(c, &buffer[at], CHUNK);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
        crc = c;
    }
    // Throughput in decimal GB/s. For example, a best pass of 0.02 s over 67,108,864 bytes prints
    // 3.36.
    std::printf("crc32Update: %.2f GB/s over 64 MB in 32 KB chunks (best of %d, crc %08X)\n",
                BUFFER_SIZE / best / 1e9, ROUNDS, crc);
    std::printf("machine: %s\n", cpuModel().c_str());
    return 0;
}
