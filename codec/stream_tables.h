// Constants and class tables of the compressed stream, shared by the decoder and the encoder,
// and the working distance tables that both load with selectTables.
#pragma once
#include <cstdint>

constexpr int WINDOW_SIZE = 32768;   // history and chunk size; distances 1..32768
constexpr int MIN_MATCH = 3;
constexpr int MAX_MATCH = 318;       // longest match the encoder makes
constexpr int SYMBOL_COUNT = 511;    // 0..255 literals, 256..510 match lengths
constexpr int BITLEN_COUNT = 19;
constexpr int DIST_COUNT = 31;
constexpr int MAX_CODE_BITS = 16;
constexpr int BLOCK_MAX = 16383;     // largest 14-bit item count
constexpr int PREHISTORY_SPACES = 64;  // spaces just before the first output byte
constexpr int PAIRED_LENGTH_SYMBOL = 448;  // methods 1 and 2: symbols from here carry one extra bit
constexpr int LENGTH_CLASS_COUNT = 30;     // methods 3 and 4
constexpr int LENGTH_CLASS_END = 384;      // end marker of LENGTH_BASE
constexpr int DIST_CLASS_END = 32768;      // end marker of the distance base tables

// Methods 3 and 4: length = 3 + LENGTH_BASE[k] + extra bits.
extern const std::uint16_t LENGTH_BASE[LENGTH_CLASS_COUNT + 1];
extern const std::uint8_t LENGTH_EXTRA[LENGTH_CLASS_COUNT];
// Methods 1 and 3 (16 classes) and 2 and 4 (31 classes): distance value = base + extra bits.
extern const std::uint16_t DIST_BASE_1[17];
extern const std::uint8_t DIST_EXTRA_1[16];
extern const std::uint16_t DIST_BASE_2[32];
extern const std::uint8_t DIST_EXTRA_2[31];

// Working distance tables of the loaded method. At start: methods 2 and 4, loaded method 4.
extern std::uint16_t distBase[32];
extern std::uint8_t distExtra[32];
extern int loadedMethod;
// Loads the tables of method 1..4 unless this method number is already loaded. Entries past the
// copied ones keep what they held.
void selectTables(int method);
