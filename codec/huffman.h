// Length-limited canonical Huffman codes from the symbol counts of one block.
#pragma once
#include <cstdint>

// freq has room for 2n-1 entries. Returns the root (>= n) when two or more symbols occur, with
// lengths and codes filled; otherwise the only symbol that occurs (0 when none), lengths all 0.
std::uint16_t buildCode(int n, std::uint16_t* freq, std::uint8_t* lengths, std::uint16_t* codes);
