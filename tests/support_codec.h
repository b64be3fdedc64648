// Drives the codec from memory in tests: bytes in, stream bytes out, and back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SqueezeResult {
    std::vector<std::uint8_t> stream;  // bytes written to the output
    bool failed = false;               // squeezeFailed after the call
    std::uint32_t plainBytes = 0;
    std::uint32_t packedBytes = 0;
    std::uint32_t crc = 0;             // complement of the CRC register
};

// Squeezes input with method 1..4 at speed level `level` ('0'..'9' or 0xEC), with FLAG_XPAND
// when xpandFlag is set. inWindow feeds the input through the window as the comment writer does.
SqueezeResult squeezeMemory(const std::vector<std::uint8_t>& input, int method, int level = '5',
                            bool xpandFlag = false, bool inWindow = false);
// Decodes size bytes of a method 1..4 stream, in chunks of chunk bytes (32768 except in tests
// of the last-chunk rule).
std::vector<std::uint8_t> unsqueezeMemory(const std::vector<std::uint8_t>& stream, int method,
                                          std::uint32_t size);
std::vector<std::uint8_t> bytesOf(const std::string& s);
