// The match finder and the choice of items, shared by the one-pass squeezer and the parse of
// one segment of a stream: the input ring, the hash chains over its positions and the lazy
// choice between literal and match. Nothing outside codec/ and tests/ includes this.
#pragma once
#include <cstdint>
#include <cstring>

#include "codec/encode_tables.h"
#include "codec/squeeze_state.h"

namespace finder {
namespace {

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Reads up to n bytes into buffer, counting them. A reader error ends the input there.
inline std::uint32_t readInput(Squeezer* s, std::uint8_t* buffer, std::uint32_t n) {
    std::uint32_t got = 0;
    while (got < n) {
        const std::int32_t r = s->reader.read(s->reader.user, buffer + got, n - got);
        if (r <= 0) {
            if (r < 0 && s->status == CODEC_OK) s->status = CODEC_READ_ERROR;
            break;
        }
        got += static_cast<std::uint32_t>(r);
    }
    s->plainBytes += got;
    return got;
}

// Copies the ring's bytes of the serials from..to-1 into the shadow (and its tail), as the ring
// holds them now. Entry: curPos/curSerial set; to - from below SERIAL_BITS - MAX_MATCH.
inline void syncShadow(Squeezer* s, std::uint32_t from, std::uint32_t to) {
    int r = (s->curPos + static_cast<int>(from - s->curSerial)) % RING_SIZE;
    if (r < 0) r += RING_SIZE;
    unsigned d = from & SERIAL_MASK;
    std::uint32_t n = to - from;
    bool head = false;
    while (n > 0) {
        std::uint32_t k = n;
        if (k > static_cast<std::uint32_t>(RING_SIZE - r))
            k = static_cast<std::uint32_t>(RING_SIZE - r);
        if (k > SERIAL_BITS - d) k = SERIAL_BITS - d;
        std::memcpy(s->shadow + d, s->window + r, k);
        head |= d < static_cast<unsigned>(MAX_MATCH);
        n -= k;
        r += static_cast<int>(k);
        if (r == RING_SIZE) r = 0;
        d = (d + k) & SERIAL_MASK;
    }
    if (head) std::memcpy(s->shadow + SERIAL_BITS, s->shadow, MAX_MATCH);
}

// Reads the next chunk at the fill position (in two parts when it would pass the mirror's end),
// keeps the mirror equal to ring positions 0..MAX_MATCH-1 and the shadow equal to the ring, and
// ends the input on a read error. Entry: curPos is the fill mark, so the fill position holds the
// serial INPUT_START after curSerial.
inline void refillInput(Squeezer* s) {
    int n = FILL_CHUNK;
    if (s->remaining >= 0 && s->remaining <= FILL_CHUNK) n = static_cast<int>(s->remaining);
    std::uint8_t* const window = s->window;
    int fillPos = s->fillPos;
    if (n > 0) {
        const int first = fillPos + n > MIRROR_END ? MIRROR_END - fillPos : n;
        readInput(s, window + fillPos, static_cast<std::uint32_t>(first));
        if (first < n) readInput(s, window + INPUT_START, static_cast<std::uint32_t>(n - first));
    }
    fillPos += n;
    if (fillPos > RING_SIZE) {
        const int end = fillPos < MIRROR_END ? fillPos : MIRROR_END;
        std::memcpy(window, window + RING_SIZE, static_cast<std::size_t>(end - RING_SIZE));
    }
    if (fillPos >= MIRROR_END) fillPos -= RING_SIZE;
    s->fillPos = fillPos;
    s->fillMark = fillPos - INPUT_START;
    if (n > 0) {
        const std::uint32_t from = s->curSerial + INPUT_START;
        syncShadow(s, from, from + static_cast<std::uint32_t>(n) + SHADOW_AHEAD);
    }
    if (s->status == CODEC_READ_ERROR) s->remaining = 0;
}

// Moves every serial down by SERIAL_REBASE_STEP once the current one passes SERIAL_REBASE_AT;
// heads below the step were out of reach and stay so at 0. The links keep their low 16 bits.
[[gnu::noinline, gnu::cold]] inline void rebaseSerials(Squeezer* s) {
    for (int i = 0; i < HASH_SIZE; ++i) {
        const std::uint32_t h = s->chainHead[i].serial;
        s->chainHead[i].serial = h >= SERIAL_REBASE_STEP ? h - SERIAL_REBASE_STEP : 0;
    }
    s->curSerial -= SERIAL_REBASE_STEP;
}

// The serial for the first position of a new stream or segment: every head the context holds
// is out of its reach, and so are those of all positions after it.
inline std::uint32_t freshSerial(Squeezer* s) {
    if (s->curSerial >= SERIAL_REBASE_AT - SERIAL_GAP) rebaseSerials(s);
    return s->curSerial + SERIAL_GAP;
}

// The first candidates of a search: the previous head of the chain and the LINK_WAYS - 1 after
// it, as low 16 bits of their serials (a far mark from where the chain leaves reach).
struct ChainStart {
    unsigned c[LINK_WAYS];
};

// Puts the position of serial x (hash h) at the head of its chain; returns its search start.
// The old head's positions are taken only when it is within reach of x, and one that would leave
// reach is stored as x's far mark, so that every stored link names either a position within
// MAX_DISTANCE of its owner or the far mark. The chain runs from newer to older, so once one
// link is out of reach the ones after it are too.
inline ChainStart insertPosition(Squeezer* s, std::uint32_t x, unsigned h) {
    static_assert(LINK_WAYS == 3);
    ChainHead& head = s->chainHead[h];
    const ChainHead old = head;
    const unsigned far = (x - FAR_MARK) & SERIAL_MASK;
    constexpr unsigned REACH = MAX_DISTANCE;
    // Without branches: on data without repeats the old head is in reach about as often as not.
    const bool near = x - old.serial <= REACH;
    ChainStart start;
    start.c[0] = near ? old.serial & SERIAL_MASK : far;
    start.c[1] = near && ((x - old.older[0]) & SERIAL_MASK) <= REACH ? old.older[0] : far;
    start.c[2] = near && ((x - old.older[1]) & SERIAL_MASK) <= REACH ? old.older[1] : far;
    head = ChainHead{
        x, {static_cast<std::uint16_t>(start.c[0]), static_cast<std::uint16_t>(start.c[1])}};
    s->farthestLink[x & SLOT_MASK] = static_cast<std::uint16_t>(start.c[2]);
    return start;
}

// Moves to the next position, reading on when the fill mark is reached.
inline void advance(Squeezer* s) {
    ++s->curSerial;
    int curPos = s->curPos + 1;
    if (curPos == RING_SIZE) {
        curPos = 0;
        if (s->curSerial >= SERIAL_REBASE_AT) rebaseSerials(s);
    }
    s->curPos = curPos;
    if (curPos == s->fillMark) refillInput(s);
}

// Rolls the hash on to curPos and inserts it; returns its search start.
inline ChainStart insertCurrent(Squeezer* s) {
    const int p = s->curPos;
    const unsigned h = ((s->runningHash << 5) ^ s->window[p + 2]) & HASH_MASK;
    s->runningHash = h;
    return insertPosition(s, s->curSerial, h);
}

// Inserts the next count positions without a search (those inside a match), moving on past
// each as advance does; the position, serial and hash stay in locals meanwhile.
inline void insertRun(Squeezer* s, int count) {
    const std::uint8_t* const window = s->window;
    int p = s->curPos;
    std::uint32_t x = s->curSerial;
    unsigned h = s->runningHash;
    for (int k = 0; k < count; ++k) {
        h = ((h << 5) ^ window[p + 2]) & HASH_MASK;
        insertPosition(s, x, h);
        ++x;
        if (++p == RING_SIZE) {
            p = 0;
            if (x >= SERIAL_REBASE_AT) {
                s->curSerial = x;
                rebaseSerials(s);
                x = s->curSerial;
            }
        }
        if (p == s->fillMark) {
            s->curPos = p;
            s->curSerial = x;
            refillInput(s);
        }
    }
    s->curPos = p;
    s->curSerial = x;
    s->runningHash = h;
}

// Bytes the candidate at m shares with scan, at most MAX_MATCH.
// Entry: both have MAX_MATCH readable bytes (ring plus mirror).
inline int matchLengthAt(const std::uint8_t* m, const std::uint8_t* scan) {
    int len = 0;
    for (;;) {
        if (len + 8 > MAX_MATCH) {
            while (len < MAX_MATCH && m[len] == scan[len]) ++len;
            return len;
        }
        const std::uint64_t diff = load64(m + len) ^ load64(scan + len);
        if (diff != 0) return len + (__builtin_ctzll(diff) >> 3);
        len += 8;
    }
}

// The result of a search: the match length (uncut) and the candidate it was found at.
struct Found {
    int best;
    int pos;
};

// Bytes a candidate must share with scan to beat best: the eight up to byte best (bytes 0 to
// best while best is below 7). Testing them passes over most candidates at once.
struct EndTest {
    int offset;
    std::uint64_t mask;
    std::uint64_t bytes;
};

// Masks in memory order: the first n + 1 bytes of eight.
inline constexpr std::uint8_t LEADING_BYTES[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0,    0,    0,    0,    0,    0,    0,    0};

inline EndTest endTestFor(const std::uint8_t* scan, int best) {
    EndTest t;
    t.offset = best >= 7 ? best - 7 : 0;
    const int n = best >= 7 ? 8 : best + 1;
    std::memcpy(&t.mask, LEADING_BYTES + 8 - n, sizeof t.mask);
    t.bytes = load64(scan + t.offset) & t.mask;
    return t;
}

// Zero when the candidate at m may beat the best of t.
inline std::uint64_t missOf(const std::uint8_t* m, const EndTest& t) {
    return (load64(m + t.offset) & t.mask) ^ t.bytes;
}

// The best so far of a walk: its length and the candidate's serial (low 16 bits).
struct Best {
    int length;
    unsigned serial;
};

// Tests the candidate of serial c (its bytes at shadow + c) against the best so far; true when
// the walk is over (a longest match). Only a strictly longer match replaces the best, so ties
// keep the newer candidate.
inline bool tryCandidate(const std::uint8_t* shadow, unsigned c, const std::uint8_t* scan,
                         EndTest& t, Best& b) {
    const std::uint8_t* const m = shadow + c;
    if (missOf(m, t) != 0) return false;
    const int len = matchLengthAt(m, scan);
    if (len <= b.length) return false;
    b.length = len;
    b.serial = c;
    if (len == MAX_MATCH) return true;
    t = endTestFor(scan, len);
    return false;
}

// Tries the candidates c[0..LINK_WAYS-1] in turn; true when the walk is over. Out of line:
// the walk's loop then keeps only its links and the test in registers.
[[gnu::noinline]] inline bool tryGroup(const std::uint8_t* shadow, const unsigned* c,
                                       const std::uint8_t* scan, EndTest& t, Best& b) {
    for (int k = 0; k < LINK_WAYS; ++k)
        if (tryCandidate(shadow, c[k], scan, t, b)) return true;
    return false;
}

// The window index of the candidate `distance` positions before the position at pos.
inline int ringBefore(int pos, unsigned distance) {
    const int c = pos - static_cast<int>(distance);
    return c < 0 ? c + RING_SIZE : c;
}

// One chain walk from start: the longest earlier match for the position pos (serial here),
// newest candidate first, at most chainLimit - 1 candidates, none farther than MAX_DISTANCE. A
// walk with a bar above 2 looks only for matches longer than the bar: its result is exact
// whenever the true longest match is longer than the bar, and otherwise some length not above the
// bar that must not be used (at the head's position, or NO_POS when nothing is within reach).
// Candidates are taken LINK_WAYS at a time, in chain order, their bytes read in the shadow; the
// next ones come from the farthest links of these, loads that need not wait for each other. The
// chain runs newest first, so the first candidate out of reach ends it.
// Entry: 2 <= bar < MAX_MATCH. The loop keeps everything in locals: the shadow, the links and
// the budget are loaded from the context once.
inline Found walkChain(const Squeezer* s, int pos, std::uint32_t here, ChainStart start, int bar) {
    static_assert(LINK_WAYS == 3);
    const std::uint8_t* const shadow = s->shadow;
    const std::uint16_t* const farthest = s->farthestLink;
    const std::uint8_t* const scan = s->window + pos;
    constexpr unsigned REACH = MAX_DISTANCE;
    EndTest t = endTestFor(scan, bar);
    Best b{bar, start.c[0]};
    std::size_t c0 = start.c[0], c1 = start.c[1], c2 = start.c[2];
    int budget = s->chainLimit - 1;
    // The test's bytes in the shadow, by candidate.
    const std::uint8_t* at = shadow + t.offset;
    // Whole groups: all within reach (the oldest is) and within the budget.
    while (budget >= LINK_WAYS && ((here - c2) & SERIAL_MASK) <= REACH) {
        budget -= LINK_WAYS;
        // Most groups are passed over on one test of all of them against the best so far.
        const bool hit0 = (load64(at + c0) & t.mask) == t.bytes;
        const bool hit1 = (load64(at + c1) & t.mask) == t.bytes;
        const bool hit2 = (load64(at + c2) & t.mask) == t.bytes;
        if (hit0 | hit1 | hit2) {
            const unsigned group[LINK_WAYS] = {static_cast<unsigned>(c0), static_cast<unsigned>(c1),
                                               static_cast<unsigned>(c2)};
            if (tryGroup(shadow, group, scan, t, b)) {
                budget = 0;
                break;
            }
            at = shadow + t.offset;
        }
        c0 = farthest[c0];
        c1 = farthest[c1];
        c2 = farthest[c2];
    }
    // The last group: the candidates within reach, as far as the budget goes.
    const unsigned last[LINK_WAYS] = {static_cast<unsigned>(c0), static_cast<unsigned>(c1),
                                      static_cast<unsigned>(c2)};
    for (int k = 0; k < LINK_WAYS && k < budget; ++k) {
        if (((here - last[k]) & SERIAL_MASK) > REACH) break;
        if (tryCandidate(shadow, last[k], scan, t, b)) break;
    }
    const unsigned d = (here - b.serial) & SERIAL_MASK;
    return Found{b.length, d <= REACH ? ringBefore(pos, d) : NO_POS};
}

// Inserts curPos, searches it for a match longer than bar and advances, leaving the result,
// cut to `remaining`, in matchLength/matchPos. No search is needed at or above MAX_MATCH (no
// match is longer); matchLength/matchPos keep their values then.
// Entry: 2 <= bar.
inline void searchNext(Squeezer* s, int bar) {
    const int pos = s->curPos;
    s->searchedPos = pos;
    const std::uint32_t here = s->curSerial;
    const ChainStart start = insertCurrent(s);
    // The next position's head, wanted right after this walk.
    __builtin_prefetch(&s->chainHead[((s->runningHash << 5) ^ s->window[pos + 3]) & HASH_MASK]);
    if (bar < MAX_MATCH) {
        const Found f = walkChain(s, pos, here, start, bar);
        s->matchLength = s->remaining < f.best ? static_cast<int>(s->remaining) : f.best;
        s->matchPos = f.pos;
    }
    advance(s);
}

// One choice at the top of the item loop: searchedPos holds the next item's start, searched
// for matches longer than 2, with its result in matchLength/matchPos. Decides a literal, two
// literals or a match there, hands them to the sink and searches the start of the next item.
// Sink: literal(c, topLength, topPos) and match(length, distanceValue) return false to end the
// stream; matched(length) runs once `remaining` has counted a match off. topLength and topPos
// are the search result the item was decided from (topLength -1 for the second of two
// literals). Returns false when the sink ended the stream.
template <typename Sink>
inline bool squeezeItem(Squeezer* s, Sink& sink) {
    const std::uint8_t* const window = s->window;
    const int p = s->searchedPos;
    const int len0 = s->matchLength;
    const int pos0 = s->matchPos;
    // A match at P is kept unless P+1 has a longer one, so P+1 only needs a search for
    // matches longer than it; P+2 likewise for matches more than two bytes longer.
    const bool matchAtP = len0 >= s->minMatch;
    searchNext(s, matchAtP ? len0 : 2);
    if (!matchAtP || len0 < s->matchLength) {
        const bool more = sink.literal(window[p], len0, pos0);
        --s->remaining;
        return more;
    }
    searchNext(s, len0 + 2);
    if (len0 + 2 < s->matchLength) {
        const bool more = sink.literal(window[p], len0, pos0);
        --s->remaining;
        if (!more) return false;
        const bool more2 = sink.literal(window[p + 1 == RING_SIZE ? 0 : p + 1], -1, 0);
        --s->remaining;
        return more2;
    }
    int distance = p - pos0 - 1;
    if (distance < 0) distance += RING_SIZE;
    if (!sink.match(len0, distance)) return false;
    s->remaining -= len0;
    sink.matched(len0);
    // Positions inside the match are inserted without a search; the one after it is
    // searched for the next decision.
    insertRun(s, len0 - 3);
    searchNext(s, 2);
    return true;
}

// The text rule: fewer than 100 control bytes (other than TAB, LF, VT, FF and CR) among the
// first 500 input bytes raise the shortest match to 4.
inline int minMatchFor(const std::uint8_t* input, int inputCount, bool textRule) {
    constexpr int TEXT_SAMPLE = 500;         // bytes looked at by the text rule
    constexpr int TEXT_CONTROL_LIMIT = 100;  // this many control bytes make it binary
    if (!textRule) return MIN_MATCH;
    const int n = inputCount < TEXT_SAMPLE ? inputCount : TEXT_SAMPLE;
    int controls = 0;
    for (int i = 0; i < n && controls <= TEXT_CONTROL_LIMIT; ++i) {
        const std::uint8_t b = input[i];
        if (b <= 0x08 || (b >= 0x0E && b <= 0x1F)) ++controls;
    }
    return controls < TEXT_CONTROL_LIMIT ? MIN_MATCH + 1 : MIN_MATCH;
}

}  // namespace
}  // namespace finder

// Resets s for a stream of `size` bytes from s->reader and reads the first input, as the
// one-pass squeezer starts (progress reported through s->progress).
void squeezeBegin(Squeezer* s, const SqueezeOptions* o, std::uint32_t size);
// chainLimit of a speed level (the character after switch q).
int chainLimitOf(int speed);
