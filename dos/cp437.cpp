// Code page 437: the table to Unicode, UTF-8 conversion both ways for single characters and
// whole strings, and the upper-case table of the bytes 0x80..0xFF.
// Owns the constant tables; no state.
#include <cstring>

#include "dos/country.h"
#include "dos/host_names.h"
#include "dos/names.h"

namespace {

// Unicode code points of the CP437 bytes 0x80..0xFF.
// clang-format off
constexpr std::uint16_t HIGH_HALF[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};
// clang-format on

// Upper case of the bytes 0x80..0xFF as DOS 3.30 and later report it for code page 437: the
// letter pairs of the code page; letters without an upper-case form stay as they are.
constexpr std::uint8_t UPPER_HIGH[128] = {
    0x80, 0x9A, 0x90, 0x83, 0x8E, 0x85, 0x8F, 0x80, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x92, 0x92, 0x93, 0x99, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xA0, 0xA1, 0xA2, 0xA3, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};
// clang-format on

// The glyphs code page 437 shows for the control bytes 0x00..0x1F (0x00 as a blank).
// clang-format off
constexpr std::uint16_t CONTROL_GLYPHS[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// clang-format on

// The letters of code page 437 that Unicode also writes decomposed: the base letter, the
// combining accent (U+0300 plus the offset given: grave 00, acute 01, circumflex 02, tilde 03,
// diaeresis 08, ring 0A, cedilla 27) and the CP437 byte of the composed letter.
struct Composition {
    char base;
    std::uint8_t accent;
    std::uint8_t letter;
};
// clang-format off
constexpr Composition COMPOSITIONS[] = {
    {'C', 0x27, 0x80}, {'u', 0x08, 0x81}, {'e', 0x01, 0x82}, {'a', 0x02, 0x83},
    {'a', 0x08, 0x84}, {'a', 0x00, 0x85}, {'a', 0x0A, 0x86}, {'c', 0x27, 0x87},
    {'e', 0x02, 0x88}, {'e', 0x08, 0x89}, {'e', 0x00, 0x8A}, {'i', 0x08, 0x8B},
    {'i', 0x02, 0x8C}, {'i', 0x00, 0x8D}, {'A', 0x08, 0x8E}, {'A', 0x0A, 0x8F},
    {'E', 0x01, 0x90}, {'o', 0x02, 0x93}, {'o', 0x08, 0x94}, {'o', 0x00, 0x95},
    {'u', 0x02, 0x96}, {'u', 0x00, 0x97}, {'y', 0x08, 0x98}, {'O', 0x08, 0x99},
    {'U', 0x08, 0x9A}, {'a', 0x01, 0xA0}, {'i', 0x01, 0xA1}, {'o', 0x01, 0xA2},
    {'u', 0x01, 0xA3}, {'n', 0x03, 0xA4}, {'N', 0x03, 0xA5},
};
// Characters that the composed form writes as another one code page 437 has (Greek question
// mark, Greek ano teleia, ohm, kelvin and angstrom signs).
constexpr std::uint16_t SINGLETONS[][2] = {
    {0x037E, ';'}, {0x0387, 0x00B7}, {0x2126, 0x03A9}, {0x212A, 'K'}, {0x212B, 0x00C5},
};
// clang-format on

}  // namespace

// Bytes below 0x80 map to themselves, control bytes included; the control glyphs are applied only
// by dosDisplayText.
std::uint32_t cp437ToUnicode(std::uint8_t b) {
    return b < 0x80 ? b : HIGH_HALF[b - 0x80];
}

// The inverse of cp437ToUnicode, found by a linear search of the 128 high entries. ASCII control
// bytes and 0x7F give -1, so they never become name bytes, and so does any code point that
// HIGH_HALF does not hold.
int cp437FromUnicode(std::uint32_t cp) {
    if (cp < 0x80) return (cp < 0x20 || cp == 0x7F) ? -1 : static_cast<int>(cp);
    for (int i = 0; i < 128; ++i)
        if (HIGH_HALF[i] == cp) return 0x80 + i;
    return -1;
}

// Decodes one UTF-8 sequence from at most n bytes and returns its length. It returns 0, leaving
// *cp unwritten, for n of 0, a stray continuation byte, a lead byte of F8..FF, a sequence cut
// short by n, a bad continuation byte, an overlong form, a surrogate, or a value above U+10FFFF.
std::size_t utf8Decode(const unsigned char* s, std::size_t n, std::uint32_t* cp) {
    if (n == 0) return 0;
    unsigned c = s[0];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    std::size_t len;  // sequence length, from the lead byte
    // Lead patterns are 110xxxxx, 1110xxxx and 11110xxx; a 10xxxxxx continuation byte or F8..FF as
    // a lead falls through to the refusal.
    if ((c & 0xE0) == 0xC0) {
        len = 2;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
    } else {
        return 0;
    }
    constexpr std::uint32_t LEAD_MASK[5] = {0, 0, 0x1F, 0x0F, 0x07};
    constexpr std::uint32_t SMALLEST[5] = {0, 0, 0x80, 0x800, 0x10000};  // below: overlong
    // Example: C3 A9 starts with v = 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at least
    // SMALLEST[2] = 0x80, so the result is U+00E9 with length 2.
    std::uint32_t v = c & LEAD_MASK[len], min = SMALLEST[len];
    // Checked after the lead byte is classified, so a valid lead with too few bytes left fails
    // instead of reading past n.
    if (len > n) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (s[i] & 0x3F);
    }
    // Example: C0 80 decodes to 0, below 0x80, and is refused as overlong; ED A0 80 decodes to
    // 0xD800 and is refused as a surrogate.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;  // overlong, surrogate
    *cp = v;
    return len;
}

// Like utf8Decode, but also folds the SINGLETONS and joins an ASCII base letter with a following
// combining accent into the precomposed letter when COMPOSITIONS lists the pair. Example: 'e'
// followed by CC 81 (U+0301) yields the letter listed for {'e', 0x01}, with length 1 + 2 = 3.
std::size_t utf8DecodeComposed(const unsigned char* s, std::size_t n, std::uint32_t* cp) {
    std::size_t len = utf8Decode(s, n, cp);
    if (len == 0) return 0;
    // Folding happens before composition; a singleton folded to a value of 0x80 or more is never
    // combined, because only ASCII bases compose.
    for (const auto& one : SINGLETONS)
        if (*cp == one[0]) *cp = one[1];
    std::uint32_t accent = 0;
    // Composition is tried only for an ASCII base that has more bytes after it, where the next
    // character decodes to exactly two bytes within U+0300..U+03FF; otherwise the base alone is
    // returned.
    if (*cp >= 0x80 || len >= n || utf8Decode(s + len, n - len, &accent) != 2 || accent < 0x300 ||
        accent > 0x3FF)
        return len;
    // An unlisted base and accent pair leaves the base as it is, and the next call decodes the
    // accent as a character of its own.
    for (const Composition& c : COMPOSITIONS) {
        if (static_cast<std::uint32_t>(c.base) == *cp && c.accent == accent - 0x300) {
            *cp = cp437ToUnicode(c.letter);
            // Consumes the base's byte plus the accent's two bytes.
            return len + 2;
        }
    }
    return len;
}

// ASCII letters are upper-cased by arithmetic, other ASCII bytes stay as they are, and high bytes
// go through UPPER_HIGH.
std::uint8_t cp437Upper(std::uint8_t b) {
    if (b >= 'a' && b <= 'z') return static_cast<std::uint8_t>(b - 'a' + 'A');
    return b < 0x80 ? b : UPPER_HIGH[b - 0x80];
}

// Inverts UPPER_HIGH by search: it takes the first high byte whose upper form is b, skipping
// entries that map to themselves so an unchanged byte is not taken as its own lower case. When
// several bytes share one upper form the lowest wins; a byte that is no byte's upper form comes
// back unchanged.
std::uint8_t cp437Lower(std::uint8_t b) {
    if (b >= 'A' && b <= 'Z') return static_cast<std::uint8_t>(b - 'A' + 'a');
    if (b < 0x80) return b;
    for (int i = 0; i < 128; ++i)
        if (UPPER_HIGH[i] == b && i + 0x80 != b) return static_cast<std::uint8_t>(0x80 + i);
    return b;
}

// Holds 128 entries covering bytes 0x80..0xFF only; index it with the byte less 0x80.
const std::uint8_t* dosUpperTable() {
    return UPPER_HIGH;
}

// Converts n CP437 bytes to UTF-8, with no control glyphs, and returns the count written without
// the terminator. The output is terminated whenever cap is above 0, and stops before the first
// character that would not fit, so it may hold fewer characters than the source.
std::size_t dosCp437ToUtf8(const char* src, std::size_t n, char* out, std::size_t cap) {
    if (cap == 0) return 0;
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t cp = cp437ToUnicode(static_cast<std::uint8_t>(src[i]));
        char enc[3];
        // Every HIGH_HALF value is below 0x10000, so three bytes are enough. Example: U+2591
        // encodes as E2 96 91 (0x2591 >> 12 = 2, (0x2591 >> 6) & 0x3F = 0x16, 0x2591 & 0x3F =
        // 0x11).
        std::size_t len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
        if (len == 1) {
            enc[0] = static_cast<char>(cp);
        } else if (len == 2) {
            enc[0] = static_cast<char>(0xC0 | (cp >> 6));
            enc[1] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            enc[0] = static_cast<char>(0xE0 | (cp >> 12));
            enc[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            enc[2] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        // Example: with cap 4 and o at 1, a three-byte character gives 1 + 3 = 4 >= cap and stops,
        // and out[1] receives the terminator.
        if (o + len >= cap) break;  // keep room for the terminator; never split a character
        std::memcpy(out + o, enc, len);
        o += len;
    }
    out[o] = '\0';
    return o;
}

// Decides whether a component that follows DOS_HOST_RUN is shown as its host bytes. That holds
// only when the component is non-empty, has no control byte, is not made only of dots, and has at
// least one part that dosNameFromHost could not spell: invalid UTF-8, a backslash, or a character
// outside CP437.
bool isHostRunText(const char* s, std::size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    bool dotsOnly = true, spelt = true;
    for (std::size_t i = 0; i < n;) {
        if (u[i] < 0x20 || u[i] == 0x7F) return false;
        dotsOnly &= u[i] == '.';
        std::uint32_t cp = 0;
        std::size_t len = utf8DecodeComposed(u + i, n - i, &cp);
        if (len == 0 || cp == '\\' || cp437FromUnicode(cp) < 0) spelt = false;
        // An undecodable byte advances by one, so decoding resumes at the next byte.
        i += len ? len : 1;
    }
    return n > 0 && !dotsOnly && !spelt;
}

// Renders a DOS path for the console. Ordinary bytes go through CP437, becoming UTF-8 with control
// glyphs in a UTF-8 locale. A DOS_HOST_RUN component at the start or after a separator prints its
// host bytes, without the marker, when isHostRunText accepts it. Output is terminated whenever cap
// is above 0.
std::size_t dosDisplayText(const char* src, std::size_t n, char* out, std::size_t cap) {
    if (cap == 0) return 0;
    const bool utf8 = dosLocaleIsUtf8();
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (src[i] == DOS_HOST_RUN && (i == 0 || src[i - 1] == '/' || src[i - 1] == '\\')) {
            // A component typed on the host: its own bytes, bytes that are no UTF-8 (in a UTF-8
            // locale) shown as '?'.
            std::size_t end = i + 1;
            while (end < n && src[end] != '/' && src[end] != '\\') ++end;
            if (isHostRunText(src + i + 1, end - i - 1)) {
                const auto* u = reinterpret_cast<const unsigned char*>(src);
                for (std::size_t j = i + 1; j < end;) {
                    std::uint32_t cp = u[j];
                    std::size_t len = utf8 ? utf8Decode(u + j, end - j, &cp) : 1;
                    // In a UTF-8 locale, invalid sequences, ASCII controls and U+0080..U+009F each
                    // become one '?'. Otherwise bytes are copied singly and only ASCII controls
                    // are replaced.
                    bool bad = len == 0 || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
                    if (!utf8) bad = cp < 0x20 || cp == 0x7F;
                    std::size_t put = bad ? 1 : len;
                    if (o + put >= cap) break;
                    if (bad)
                        out[o] = '?';
                    else
                        std::memcpy(out + o, src + j, len);
                    o += put;
                    j += len ? len : 1;
                }
                // Setting i to end - 1 lets the loop's ++i land on the separator, which is then
                // written as an ordinary byte.
                i = end - 1;
                continue;
            }
        }
        const auto b = static_cast<std::uint8_t>(src[i]);
        // Tab, newline, carriage return and backspace stay as they are so console layout keeps
        // working. Other controls and 0x7F become glyphs in UTF-8 (0x7F as U+2302) and '?'
        // otherwise.
        const bool control =
            (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\b') || b == 0x7F;
        std::uint32_t cp = b;
        if (!utf8)
            cp = control ? '?' : b;
        else if (control)
            cp = b == 0x7F ? 0x2302 : CONTROL_GLYPHS[b];
        else
            cp = cp437ToUnicode(b);
        char enc[3];
        std::size_t len = 1;
        // Outside a UTF-8 locale the CP437 byte is written unchanged, for the terminal's own code
        // page to show.
        if (!utf8 || cp < 0x80) {
            enc[0] = static_cast<char>(cp);
        } else if (cp < 0x800) {
            enc[0] = static_cast<char>(0xC0 | (cp >> 6));
            enc[1] = static_cast<char>(0x80 | (cp & 0x3F));
            len = 2;
        } else {
            enc[0] = static_cast<char>(0xE0 | (cp >> 12));
            enc[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            enc[2] = static_cast<char>(0x80 | (cp & 0x3F));
            len = 3;
        }
        if (o + len >= cap) break;  // keep room for the terminator; never split a character
        std::memcpy(out + o, enc, len);
        o += len;
    }
    out[o] = '\0';
    return o;
}

// Converts one host name to CP437 bytes. It fails on invalid UTF-8, a backslash, a character
// outside CP437, or a result that does not fit cap with its terminator; on failure dosOut may hold
// an unterminated prefix.
bool dosNameFromHost(const char* hostName, char* dosOut, std::size_t cap) {
    const auto* s = reinterpret_cast<const unsigned char*>(hostName);
    std::size_t n = std::strlen(hostName), o = 0;
    for (std::size_t i = 0; i < n;) {
        std::uint32_t cp;
        std::size_t len = utf8DecodeComposed(s + i, n - i, &cp);
        if (len == 0 || cp == '\\') return false;
        int b = cp437FromUnicode(cp);
        // o + 1 >= cap keeps one byte for the terminator; with cap 4, at most three characters are
        // taken.
        if (b < 0 || o + 1 >= cap) return false;
        dosOut[o++] = static_cast<char>(b);
        i += len;
    }
    // Reached with cap 0 only for an empty name, since a non-empty name already failed inside the
    // loop.
    if (cap == 0) return false;
    dosOut[o] = '\0';
    return true;
}

// Splits a typed path at '/' and '\\' and converts each component with dosNameFromHost. A
// component that cannot be converted is stored as DOS_HOST_RUN followed by its raw bytes, which
// dosDisplayText recognises. Separators are copied as typed.
bool dosNameFromTyped(const char* typed, char* dosOut, std::size_t cap) {
    std::size_t o = 0;
    char comp[DOS_PATH_MAX];
    for (const char* p = typed;;) {
        const char* q = p;
        while (*q && *q != '/' && *q != '\\') ++q;
        std::size_t n = static_cast<std::size_t>(q - p);
        if (n >= sizeof comp || o >= cap) return false;
        std::memcpy(comp, p, n);
        comp[n] = '\0';
        if (!dosNameFromHost(comp, dosOut + o, cap - o)) {
            // n + 2 makes room for the marker, the n bytes and the terminator.
            if (o + n + 2 > cap) return false;
            dosOut[o] = DOS_HOST_RUN;
            std::memcpy(dosOut + o + 1, comp, n + 1);
        }
        // Whichever branch ran, the component is terminated at dosOut + o, so strlen gives its
        // length; no CP437 byte written here is 0.
        o += std::strlen(dosOut + o);
        if (*q == '\0') return true;
        // Leaves room for the separator and a terminator.
        if (o + 2 > cap) return false;
        dosOut[o++] = *q;
        dosOut[o] = '\0';
        p = q + 1;
    }
}
