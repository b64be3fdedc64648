// Class tables of the compressed stream: match lengths and distances of the four methods.
#include "codec/stream_tables.h"

#include <cstring>

// Methods 3 and 4 give each length class k the lengths 3 + LENGTH_BASE[k] through 3 +
// LENGTH_BASE[k + 1] - 1, so the bases must rise and each gap must match 2^LENGTH_EXTRA[k]. For
// example, class 12 has base 16 and 2 extra bits, which gives offsets 16..19, or lengths 19..22;
// class 29 reaches 383, just below the end marker.
const std::uint16_t LENGTH_BASE[LENGTH_CLASS_COUNT + 1] = {0,
                                                           1,
                                                           2,
                                                           3,
                                                           4,
                                                           5,
                                                           6,
                                                           7,
                                                           8,
                                                           10,
                                                           12,
                                                           14,
                                                           16,
                                                           20,
                                                           24,
                                                           28,
                                                           32,
                                                           40,
                                                           48,
                                                           56,
                                                           64,
                                                           80,
                                                           96,
                                                           112,
                                                           128,
                                                           160,
                                                           192,
                                                           224,
                                                           256,
                                                           320,
                                                           LENGTH_CLASS_END};
// From class 8 on, each extra-bit width serves four classes in a row, so the gap between bases
// doubles every fourth class (1, 2, 4, 8 ...).
const std::uint8_t LENGTH_EXTRA[LENGTH_CLASS_COUNT] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6};

// Methods 1 and 3: class d >= 2 holds the values with exactly d significant bits.
const std::uint16_t DIST_BASE_1[17] = {
    0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, DIST_CLASS_END};
// Class 0 and class 1 each hold one value, and class d >= 2 holds base 2^(d-1) with d - 1 extra
// bits. For example, class 5 has base 16 and 4 extra bits, which covers 16..31.
const std::uint8_t DIST_EXTRA_1[16] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// Methods 2 and 4.
const std::uint16_t DIST_BASE_2[32] = {0,    1,    2,    3,    4,     5,     7,     9,
                                       13,   17,   25,   33,   49,    65,    97,    129,
                                       193,  257,  385,  513,  769,   1025,  1537,  2049,
                                       3073, 4097, 6145, 8193, 12289, 16385, 24577, DIST_CLASS_END};
// From class 5 on, each width serves two classes. For example, class 10 has base 25 and 3 extra
// bits, which covers 25..32, and class 11 starts at 33.
const std::uint8_t DIST_EXTRA_2[31] = {0, 0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5, 6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Methods 1 and 3 use 16 classes. Any other method value, including one outside 1..4, gets the 31
// classes of methods 2 and 4.
DistTables distTablesOf(int method) {
    if (method == 1 || method == 3) return DistTables{DIST_BASE_1, DIST_EXTRA_1, DIST_CLASSES_1_3};
    return DistTables{DIST_BASE_2, DIST_EXTRA_2, DIST_COUNT};
}
