// Squeezes and unsqueezes byte vectors through the codec's contexts in tests: bytes in, stream
// bytes out, and back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec_io.h"
#include "support_entryops.h"

struct Squeezer;

struct SqueezeResult {
    std::vector<std::uint8_t> stream;  // bytes written to the output
    bool failed = false;               // the stream was abandoned: the input is to be stored
    std::uint32_t plainBytes = 0;
    std::uint32_t packedBytes = 0;
    std::uint32_t crc = 0;  // CRC-32 of the input bytes read
    std::uint32_t lengthCuts = 0;
    CodecStatus status = CODEC_OK;
};

// Squeezes input with method 1..4 at speed level `level` ('0'..'9' or 0xEC), with the text
// rule when textRule is set, in `context` (default: one context of the calling thread, reused).
SqueezeResult squeezeMemory(const std::vector<std::uint8_t>& input, int method, int level = '5',
                            bool textRule = false, Squeezer* context = nullptr);
// The context squeezeMemory uses by default: one per thread, kept.
Squeezer* threadSqueezerForTest();
// Decodes size bytes of a method 1..4 stream (stops at the first chunk that is not CODEC_OK).
std::vector<std::uint8_t> unsqueezeMemory(const std::vector<std::uint8_t>& stream, int method,
                                          std::uint32_t size);
std::vector<std::uint8_t> bytesOf(const std::string& s);
// An entry block's fields for `plain` squeezed with method 4.
FixtureEntry squeezedEntry(const std::string& name, const std::string& plain);

// Test inputs from a seed: the xorshift step, prose-like text with line ends, uniform noise, and
// fixed-layout records with a few varying fields.
std::uint32_t nextRandom(std::uint32_t& state);
std::vector<std::uint8_t> makeText(std::uint32_t seed, std::size_t n);
std::vector<std::uint8_t> makeRandom(std::uint32_t seed, std::size_t n);
std::vector<std::uint8_t> makeRecords(std::uint32_t seed, std::size_t n);
