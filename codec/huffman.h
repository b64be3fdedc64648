// Length-limited canonical Huffman codes from the symbol counts of one block, and the work
// arrays the builder needs (kept in the squeezer context).
#pragma once
#include <cstdint>

#include "codec/stream_tables.h"

constexpr int HUFFMAN_MAX_ALPHABET = SYMBOL_COUNT;               // the largest alphabet coded
constexpr int HUFFMAN_MAX_NODES = 2 * HUFFMAN_MAX_ALPHABET - 1;  // leaves and internal nodes

struct HuffmanWork {
    // Children of the internal nodes n .. 2n-2 (indexed by node number).
    std::uint16_t zeroBranch[HUFFMAN_MAX_NODES];
    std::uint16_t oneBranch[HUFFMAN_MAX_NODES];
    // Min-heap of symbol and node numbers, positions 1..size.
    std::uint16_t heap[HUFFMAN_MAX_ALPHABET + 1];
    // Leaves per depth 0..16 (deeper leaves counted at 16), adjusted by the length cut.
    std::uint16_t depthCount[MAX_CODE_BITS + 1];
    // Explicit stack for the depth walk: node numbers and their depths.
    std::uint16_t walkNode[HUFFMAN_MAX_NODES];
    std::uint16_t walkDepth[HUFFMAN_MAX_NODES];
    // Units of excess cut off trees deeper than 16 levels, counted over every build (each was
    // once reported as a "17" mark).
    std::uint32_t lengthCuts;
};

// freq has room for 2n-1 entries. Returns the root (>= n) when two or more symbols occur, with
// lengths and codes filled; otherwise the only symbol that occurs (0 when none), lengths all 0.
// Adds the units of excess of a tree deeper than 16 levels to w->lengthCuts.
std::uint16_t buildCode(HuffmanWork* w, int n, std::uint16_t* freq, std::uint8_t* lengths,
                        std::uint16_t* codes);
