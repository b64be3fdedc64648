// Every fact of the compressed stream that the decoder and the encoder share: sizes, field
// widths, run constants, symbol offsets and the class tables of the four methods.
#pragma once
#include <cstdint>

constexpr int WINDOW_SIZE = 32768;  // history and chunk size; distances 1..32768
constexpr int MIN_MATCH = 3;
constexpr int MAX_MATCH = 318;     // longest match the encoder makes
constexpr int SYMBOL_COUNT = 511;  // 0..255 literals, 256..510 match lengths
constexpr int BITLEN_COUNT = 19;
constexpr int DIST_COUNT = 31;
constexpr int MAX_CODE_BITS = 16;
constexpr int BLOCK_MAX = 16383;           // largest 14-bit item count
constexpr int PREHISTORY_SPACES = 64;      // spaces just before the first output byte
constexpr int PAIRED_LENGTH_SYMBOL = 448;  // methods 1 and 2: symbols from here carry one extra bit
constexpr int LENGTH_CLASS_COUNT = 30;     // methods 3 and 4
constexpr int LENGTH_CLASS_END = 384;      // end marker of LENGTH_BASE
constexpr int DIST_CLASS_END = 32768;      // end marker of the distance base tables
constexpr int DIST_CLASSES_1_3 = 16;       // distance classes of methods 1 and 3

// Field widths of a block: the item count, then the bit-length code and the distance code
// (each a 5-bit count of lengths, or 0 and the single symbol in 5 bits), and the symbol code
// (a 9-bit count of lengths, or 0 and the single symbol in 9 bits).
constexpr int ITEM_COUNT_BITS = 14;
constexpr int SHORT_COUNT_BITS = 5;
constexpr int SYM_COUNT_BITS = 9;
constexpr int END_MARK_BITS = 7;  // zero bits after the last block
static_assert(BLOCK_MAX == (1 << ITEM_COUNT_BITS) - 1);
// A short code length: 0..6 in SHORT_LENGTH_BITS bits; 7..16 as (length - 4) one bits and a zero.
constexpr int SHORT_LENGTH_BITS = 3;
constexpr int SHORT_LENGTH_ESCAPE = 7;
// The bit-length code: after the length of symbol ZERO_RUN_FIELD_AT - 1, a 2-bit field counts
// the zero lengths that follow (0..3).
constexpr int ZERO_RUN_FIELD_AT = 3;
constexpr int ZERO_RUN_FIELD_BITS = 2;
// Symbol code lengths through the bit-length code: symbol k >= 3 is length k - 2
// (LENGTH_SYMBOL_BIAS); 0 is one zero length, 1 is 3 + a 4-bit field zero lengths, 2 is 20 + 7-bit
// fields, each field of 127 asking for another.
constexpr int LENGTH_SYMBOL_BIAS = 2;
constexpr int ZERO_RUN_1_BASE = 3;
constexpr int ZERO_RUN_1_BITS = 4;
constexpr int ZERO_RUN_2_BASE = 20;
constexpr int ZERO_RUN_2_BITS = 7;
constexpr int ZERO_RUN_2_MORE = 127;
static_assert(ZERO_RUN_1_BASE + (1 << ZERO_RUN_1_BITS) - 1 == 18);
// Methods 1 and 2: symbol s (256..447) is length s - 253; from PAIRED_LENGTH_SYMBOL on, symbol s
// and one extra bit b are length 2 * (s - PAIRED_LENGTH_SYMBOL) + PAIRED_LENGTH_BASE + b.
constexpr int LITERAL_COUNT = 256;
constexpr int LENGTH_SYMBOL_OFFSET = 253;  // symbol = length + 253
constexpr int PAIRED_LENGTH_BASE = 195;
static_assert(PAIRED_LENGTH_SYMBOL - LENGTH_SYMBOL_OFFSET == PAIRED_LENGTH_BASE);
// The longest match a stream can ask for, well-formed or not: the end of the last length class
// of methods 3 and 4 (3 + 320 + 63 extra); the last paired symbol of methods 1 and 2 with its
// extra bit stays below it. The decoder's fast loop keeps this much room in its window.
constexpr int LONGEST_LENGTH = MIN_MATCH + LENGTH_CLASS_END - 1;  // 386
static_assert(2 * (SYMBOL_COUNT - 1 - PAIRED_LENGTH_SYMBOL) + PAIRED_LENGTH_BASE + 1 <=
              LONGEST_LENGTH);

// The distance classes of one method: value = base[k] + extra bits, for k below `classes`.
struct DistTables {
    const std::uint16_t* base;
    const std::uint8_t* extra;
    int classes;
};
// The tables of methods 1 and 3 or of methods 2 and 4.
DistTables distTablesOf(int method);

// Methods 3 and 4: length = 3 + LENGTH_BASE[k] + extra bits.
extern const std::uint16_t LENGTH_BASE[LENGTH_CLASS_COUNT + 1];
extern const std::uint8_t LENGTH_EXTRA[LENGTH_CLASS_COUNT];
// Methods 1 and 3 (16 classes) and 2 and 4 (31 classes): distance value = base + extra bits.
extern const std::uint16_t DIST_BASE_1[17];
extern const std::uint8_t DIST_EXTRA_1[16];
extern const std::uint16_t DIST_BASE_2[32];
extern const std::uint8_t DIST_EXTRA_2[31];
