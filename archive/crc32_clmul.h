// CRC-32 by carry-less multiplication (PCLMULQDQ) for the long runs of bytes that tuk checks;
// crc32.cpp chooses it at run time where the processor has it. The stub keeps the tables alone.
#pragma once
#include <cstdint>

// Minimum length the folding takes: four 16-byte lanes.
constexpr std::uint32_t CRC_FOLD_MIN = 64;

// Minimum length the wide folding takes: sixteen 16-byte lanes.
constexpr std::uint32_t CRC_FOLD_WIDE_MIN = 256;

// True when this processor can run crc32Fold, and crc32FoldWide (AVX-512 and VPCLMULQDQ).
bool crc32FoldUsable();
bool crc32FoldWideUsable();
// Folds data[0..n) (n a multiple of 16, at least CRC_FOLD_MIN), with the register `reg` added to
// its first four bytes, into 16 bytes at out whose CRC register, started from 0 and run over them
// byte by byte, is the register after all of data.
// Entry: crc32FoldUsable() is true.
void crc32Fold(std::uint32_t reg, const unsigned char* data, std::uint32_t n, unsigned char* out);
// The same for n >= CRC_FOLD_WIDE_MIN, sixteen lanes at a time. Entry: crc32FoldWideUsable().
void crc32FoldWide(std::uint32_t reg, const unsigned char* data, std::uint32_t n,
                   unsigned char* out);
