// CRC-32 of the archive format (reflected polynomial 0xEDB88320): the byte table, the derived
// slicing tables, and the one function every check folds its bytes through, which hands long
// runs to carry-less multiplication (crc32_clmul.cpp) where the processor has it.
#include "archive/crc32.h"

// The stub is built with TUK_CRC_TABLE_ONLY: the tables alone, as small as they come.
#if !defined(TUK_CRC_TABLE_ONLY)
#include "archive/crc32_clmul.h"
#define TUK_CRC_FOLD 1
#endif

namespace {

constexpr std::uint32_t CRC_POLYNOMIAL = 0xEDB88320u;  // reflected form of 0x04C11DB7
// Bytes taken per step of the fast loop. Sixteen tables of 1 KB fit easily in the L1/L2 caches
// and reach well over 2 GB/s on one core (bench_crc); eight would leave less margin.
constexpr int SLICES = 16;

// crcTable[0] is the classic byte table; crcTable[k][n] is the CRC contribution of byte n
// followed by k zero bytes, so SLICES bytes can be folded in with one lookup each.
std::uint32_t crcTable[SLICES][256];
bool tablesBuilt;
#if TUK_CRC_FOLD
bool foldUsable;      // the processor multiplies without carries (chosen once, by crc32Init)
bool foldWideUsable;  // and does so in 512-bit registers
#endif

inline std::uint32_t load32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The register after the SLICES bytes at p, from register c.
inline std::uint32_t step(const std::uint32_t (*t)[256], std::uint32_t c, const unsigned char* p) {
    const std::uint32_t a = load32(p) ^ c;
    const std::uint32_t b = load32(p + 4);
    const std::uint32_t d = load32(p + 8);
    const std::uint32_t e = load32(p + 12);
    return t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
           t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
           t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
           t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
}

}  // namespace

void crc32Init() {
    if (tablesBuilt) return;
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ CRC_POLYNOMIAL : c >> 1;
        crcTable[0][n] = c;
    }
    for (int k = 1; k < SLICES; ++k)
        for (int n = 0; n < 256; ++n) {
            std::uint32_t prev = crcTable[k - 1][n];
            crcTable[k][n] = (prev >> 8) ^ crcTable[0][prev & 0xFF];
        }
#if TUK_CRC_FOLD
    foldUsable = crc32FoldUsable();
    foldWideUsable = crc32FoldWideUsable();
#endif
    tablesBuilt = true;
}

// Entry assumptions: crc32Init has run; data holds n readable bytes (any alignment).
// The register (the complement of the check value) equals running the byte rule over every
// byte in order.
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::uint32_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::uint32_t c = ~crc;
    const std::uint32_t(*t)[256] = crcTable;
#if TUK_CRC_FOLD
    if (foldUsable && n >= CRC_FOLD_MIN) {
        // The whole 16-byte lanes are folded into one; its CRC from a zero register is the
        // register after them. The last n % 16 bytes follow below.
        unsigned char lane[16];
        const std::uint32_t whole = n & ~15u;
        if (foldWideUsable && whole >= CRC_FOLD_WIDE_MIN)
            crc32FoldWide(c, p, whole, lane);
        else
            crc32Fold(c, p, whole, lane);
        c = step(t, 0, lane);
        p += whole;
        n -= whole;
    }
#endif
    while (n >= SLICES) {
        c = step(t, c, p);
        p += SLICES;
        n -= SLICES;
    }
    while (n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}
