// CRC-32 by carry-less multiplication: four 16-byte lanes folded forward 64 bytes at a time
// (sixteen lanes and 256 bytes with 512-bit registers), then into one lane, which the byte tables
// finish. The fold constants are derived below from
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
constexpr Fold FOLD_1024 = foldBy(1024);
constexpr Fold FOLD_1536 = foldBy(1536);
constexpr Fold FOLD_2048 = foldBy(2048);

__attribute__((target("pclmul"))) inline __m128i fold(__m128i lane, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

inline __m128i factors(const Fold& f) {
    return _mm_set_epi64x(static_cast<long long>(f.low), static_cast<long long>(f.high));
}

inline __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The same in 512-bit registers: four 16-byte lanes side by side, each multiplied by its own pair.
__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i fold4(__m512i lanes, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(lanes, k, 0x00),
                            _mm512_clmulepi64_epi128(lanes, k, 0x11));
}

// Four pairs, one per lane of a 512-bit register (lane 0 holds the first 16 bytes).
__attribute__((target("avx512f"))) inline __m512i factors4(const Fold& f0, const Fold& f1,
                                                           const Fold& f2, const Fold& f3) {
    return _mm512_set_epi64(static_cast<long long>(f3.low), static_cast<long long>(f3.high),
                            static_cast<long long>(f2.low), static_cast<long long>(f2.high),
                            static_cast<long long>(f1.low), static_cast<long long>(f1.high),
                            static_cast<long long>(f0.low), static_cast<long long>(f0.high));
}

}  // namespace

bool crc32FoldUsable() {
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

bool crc32FoldWideUsable() {
    return crc32FoldUsable() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("vpclmulqdq");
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

// Entry assumptions: n % 16 == 0, n >= CRC_FOLD_WIDE_MIN, the processor has AVX-512 and
// VPCLMULQDQ. Sixteen lanes in four registers, folded forward 256 bytes at a time, then into one
// register and one lane, which takes the rest 16 bytes at a time.
__attribute__((target("avx512f,vpclmulqdq,pclmul"))) void crc32FoldWide(std::uint32_t reg,
                                                                        const unsigned char* data,
                                                                        std::uint32_t n,
                                                                        unsigned char* out) {
    __m512i a =
        _mm512_xor_si512(_mm512_loadu_si512(data), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, reg));
    __m512i b = _mm512_loadu_si512(data + 64);
    __m512i c = _mm512_loadu_si512(data + 128);
    __m512i d = _mm512_loadu_si512(data + 192);
    data += 256;
    n -= 256;
    const __m512i k2048 = factors4(FOLD_2048, FOLD_2048, FOLD_2048, FOLD_2048);
    while (n >= 256) {
        a = _mm512_xor_si512(fold4(a, k2048), _mm512_loadu_si512(data));
        b = _mm512_xor_si512(fold4(b, k2048), _mm512_loadu_si512(data + 64));
        c = _mm512_xor_si512(fold4(c, k2048), _mm512_loadu_si512(data + 128));
        d = _mm512_xor_si512(fold4(d, k2048), _mm512_loadu_si512(data + 192));
        data += 256;
        n -= 256;
    }
    // Into one register: a moves 192 bytes forward, b 128, c 64.
    const __m512i z = _mm512_xor_si512(
        _mm512_xor_si512(fold4(a, factors4(FOLD_1536, FOLD_1536, FOLD_1536, FOLD_1536)),
                         fold4(b, factors4(FOLD_1024, FOLD_1024, FOLD_1024, FOLD_1024))),
        _mm512_xor_si512(fold4(c, factors4(FOLD_512, FOLD_512, FOLD_512, FOLD_512)), d));
    // Into one lane: lanes 0..2 of z move 48, 32 and 16 bytes forward onto lane 3.
    unsigned char moved[64];
    unsigned char last[64];
    _mm512_storeu_si512(moved, fold4(z, factors4(FOLD_384, FOLD_256, FOLD_128, FOLD_128)));
    _mm512_storeu_si512(last, z);
    __m128i lane = _mm_xor_si128(_mm_xor_si128(load(moved), load(moved + 16)),
                                 _mm_xor_si128(load(moved + 32), load(last + 48)));
    const __m128i k128 = factors(FOLD_128);
    for (; n >= 16; n -= 16, data += 16) lane = _mm_xor_si128(fold(lane, k128), load(data));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lane);
}

#else

bool crc32FoldUsable() {
    return false;
}

bool crc32FoldWideUsable() {
    return false;
}

void crc32Fold(std::uint32_t, const unsigned char*, std::uint32_t, unsigned char*) {}

void crc32FoldWide(std::uint32_t, const unsigned char*, std::uint32_t, unsigned char*) {}

#endif
