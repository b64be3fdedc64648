// CRC-32 of the archive format (ISO-HDLC, reflected 0xEDB88320): one function that folds bytes
// into a check value, used by every check of the archive and the self-extractor.
#pragma once
#include <cstdint>

void crc32Init();  // builds the tables once, at start, before any thread uses them
// The CRC-32 of the bytes that gave `crc` followed by data[0..n); crc32Update(0, data, n) is the
// CRC of data alone, so a check starts at 0 and goes on chunk by chunk. crc32Init must have run.
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::uint32_t n);
