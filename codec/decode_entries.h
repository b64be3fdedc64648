// The unsqueezer's table entries and match copy, shared by the chunked decoder and the decoder
// of a stream split into parts: how a lookup-table entry encodes an item's head, and the
// forward copy of a match with its allowed overrun.
#pragma once
#include <cstdint>
#include <cstring>

#include "codec/stream_tables.h"

// A table entry: bits 0-7 the stream bits the item's head takes (its code, and for a match
// length or distance class the extra bits after it too), 8-11 those extra bits (for a subtable
// link: its index bits), 12-13 kind, 16-31 value (literal byte, bit-length symbol, match length
// base, distance value base, or the subtable's start).
constexpr std::uint32_t KIND_PLAIN = 0u << 12;  // literal byte or bit-length symbol
constexpr std::uint32_t KIND_MATCH = 1u << 12;  // match length (symbol code) or distance class
constexpr std::uint32_t KIND_LINK = 2u << 12;   // subtable link
constexpr std::uint32_t KIND_BAD = 3u << 12;    // a symbol the method does not define
constexpr std::uint32_t KIND_MASK = 3u << 12;

// What a symbol means, before its code length is added to bits 0-7.
constexpr std::uint32_t makeEntry(std::uint32_t kind, std::uint32_t value, std::uint32_t extra) {
    return value << 16 | kind | extra << 8 | extra;
}
constexpr std::uint32_t makeLink(std::uint32_t start, std::uint32_t indexBits) {
    return start << 16 | KIND_LINK | indexBits << 8;
}
inline std::uint32_t entryBits(std::uint32_t e) {
    return e & 0xFF;
}
inline std::uint32_t entryExtra(std::uint32_t e) {
    return (e >> 8) & 0xF;
}
inline std::uint32_t entryValue(std::uint32_t e) {
    return e >> 16;
}
// The extra bits of a match entry: the last of the entryBits(e) stream bits at the top of
// `head` (the bits as they stood before the entry's bits were dropped).
__attribute__((always_inline)) inline std::uint32_t entryExtraValue(std::uint64_t head,
                                                                    std::uint32_t e) {
    const auto v = static_cast<std::uint32_t>((head >> 1) >> (63 - entryBits(e)));
    return v & ((1u << entryExtra(e)) - 1);
}

// The distance of a match from its distance value. The top value of methods 2 and 4 (32768) is
// one more than the window holds: taken round the window, it is the distance 1.
inline std::uint32_t distanceOf(std::uint32_t value) {
    return (value & (WINDOW_SIZE - 1)) + 1;
}

// The bit reader of the decoding loops, on their locals `bits` (the next stream bit is bit 63)
// and `have` (its valid bits): UNSQUEEZE_DROP takes n bits off the top.
#define UNSQUEEZE_DROP(n) \
    do {                  \
        bits <<= (n);     \
        have -= (n);      \
    } while (0)

#if !defined(TUK_DECODE_SMALL)
__attribute__((always_inline)) inline std::uint64_t loadBigEndian64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// The fast loops' refill, also on `in` and `inPos`: tops `bits` up to at least 56 valid bits
// from in[inPos..], which must hold 8 readable bytes.
#define UNSQUEEZE_REFILL()                           \
    do {                                             \
        bits |= loadBigEndian64(in + inPos) >> have; \
        inPos += (63 - have) >> 3;                   \
        have |= 56;                                  \
    } while (0)

// A match copy moves 16 bytes at a time, and its first 32 bytes whatever the length; so it may
// write up to COPY_PAST bytes after the end of the match.
constexpr std::uint32_t COPY_STEP = 16;
constexpr std::uint32_t COPY_PAST = 2 * COPY_STEP - MIN_MATCH;
static_assert(COPY_PAST <= UNSQUEEZE_SLACK, "a copy ending at the chunk's end stays in area");

// Copies the match of len (>= 3) bytes that starts dist bytes back to out..out+len, with the
// result of a byte-by-byte forward copy, and may overwrite up to COPY_PAST bytes after it (bytes
// not yet decoded). Preconditions: out - dist lies in the area, and so does out + len +
// COPY_PAST.
__attribute__((always_inline)) inline void copyMatch(std::uint8_t* out, std::uint32_t dist,
                                                     std::uint32_t len) {
    const std::uint8_t* src = out - dist;
    std::uint8_t* const end = out + len;
    if (dist >= COPY_STEP) {
        // Each 16 bytes read lie at least 16 behind the bytes written, so they are final. The
        // first 32 bytes are moved whatever the length (most matches are shorter), so that only
        // long matches take a branch that depends on it.
        std::uint8_t v[COPY_STEP];
        std::memcpy(v, src, COPY_STEP);
        std::memcpy(out, v, COPY_STEP);
        std::memcpy(v, src + COPY_STEP, COPY_STEP);
        std::memcpy(out + COPY_STEP, v, COPY_STEP);
        if (len > 2 * COPY_STEP) {
            src += 2 * COPY_STEP;
            out += 2 * COPY_STEP;
            do {
                std::memcpy(v, src, COPY_STEP);
                std::memcpy(out, v, COPY_STEP);
                src += COPY_STEP;
                out += COPY_STEP;
            } while (out < end);
        }
    } else if (dist >= 8) {
        do {
            std::uint64_t v;
            std::memcpy(&v, src, 8);
            std::memcpy(out, &v, 8);
            src += 8;
            out += 8;
        } while (out < end);
    } else if (dist == 1) {
        const std::uint64_t v = 0x0101010101010101u * *src;
        do {
            std::memcpy(out, &v, 8);
            out += 8;
        } while (out < end);
    } else {
        do *out++ = *src++;
        while (out < end);
    }
}

#endif
