// CRC-32 by carry-less multiplication: four 16-byte lanes folded forward 64 bytes at a time,
// then into one lane, which the byte tables finish. The fold constants are derived below from
// the polynomial at compile time.
#include "archive/crc32_clmul.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

constexpr std::uint32_t CRC_POLY_NORMAL = 0x04C11DB7u;  // x^32 + ... with x^32 left implied

// x^k mod P, bit i holding the coefficient of x^i.
constexpr std::uint32_t xPowMod(int k) {
    std::uint32_t r = 1;
    for (int i = 0; i < k; ++i) r = (r & 0x80000000u) ? (r << 1) ^ CRC_POLY_NORMAL : r << 1;
    return r;
}

// A polynomial of degree below 32 as a carry-less factor: bit 63 - i holds x^i, the order in
// which a lane holds its bits (bit m of a 128-bit lane is x^(127 - m): the first message bit is
// the highest power).
constexpr std::uint64_t factorOf(std::uint32_t p) {
    std::uint64_t r = 0;
    for (int i = 0; i < 32; ++i)
        if (p >> i & 1) r |= std::uint64_t{1} << (63 - i);
    return r;
}

// Moving a lane L = x^64 h + l forward by d bits: L x^d = h x^(64+d) + l x^d (mod P). The product
// of two factors in this order comes out one power low (bit m is x^(126 - m)), hence d - 1.
struct Fold {
    std::uint64_t high;  // multiplies the lane's first eight bytes (h)
    std::uint64_t low;   // multiplies its last eight (l)
};
constexpr Fold foldBy(int bits) {
    return Fold{factorOf(xPowMod(64 + bits - 1)), factorOf(xPowMod(bits - 1))};
}
constexpr Fold FOLD_128 = foldBy(128);
constexpr Fold FOLD_256 = foldBy(256);
constexpr Fold FOLD_384 = foldBy(384);
constexpr Fold FOLD_512 = foldBy(512);

__attribute__((target("pclmul"))) inline __m128i fold(__m128i lane, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

inline __m128i factors(const Fold& f) {
    return _mm_set_epi64x(static_cast<long long>(f.low), static_cast<long long>(f.high));
}

inline __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

bool crc32FoldUsable() {
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

// Entry assumptions: n % 16 == 0, n >= CRC_FOLD_MIN, the processor has PCLMULQDQ.
__attribute__((target("pclmul"))) void crc32Fold(std::uint32_t reg, const unsigned char* data,
                                                 std::uint32_t n, unsigned char* out) {
    __m128i a = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i b = load(data + 16);
    __m128i c = load(data + 32);
    __m128i d = load(data + 48);
    data += 64;
    n -= 64;
    const __m128i k512 = factors(FOLD_512);
    while (n >= 64) {
        a = _mm_xor_si128(fold(a, k512), load(data));
        b = _mm_xor_si128(fold(b, k512), load(data + 16));
        c = _mm_xor_si128(fold(c, k512), load(data + 32));
        d = _mm_xor_si128(fold(d, k512), load(data + 48));
        data += 64;
        n -= 64;
    }
    __m128i lane =
        _mm_xor_si128(_mm_xor_si128(fold(a, factors(FOLD_384)), fold(b, factors(FOLD_256))),
                      _mm_xor_si128(fold(c, factors(FOLD_128)), d));
    const __m128i k128 = factors(FOLD_128);
    for (; n >= 16; n -= 16, data += 16) lane = _mm_xor_si128(fold(lane, k128), load(data));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lane);
}

#else

bool crc32FoldUsable() {
    return false;
}

void crc32Fold(std::uint32_t, const unsigned char*, std::uint32_t, unsigned char*) {}

#endif
