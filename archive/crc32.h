// CRC-32 (ISO-HDLC, reflected 0xEDB88320): the table and the one running register.
#pragma once
#include <cstdint>

// The running register: callers set it to 0xFFFFFFFF before the bytes of one check and
// use its complement afterwards.
extern std::uint32_t crcRegister;

void crc32Init();  // builds the tables once, at start
// Runs n bytes through the register and returns it.
std::uint32_t crc32Update(const void* data, std::uint32_t n);
