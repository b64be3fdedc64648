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

// Reads the next chunk at the fill position (in two parts when it would pass the mirror's end),
// keeps the mirror equal to ring positions 0..MAX_MATCH-1, and ends the input on a read error.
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
    if (s->status == CODEC_READ_ERROR) s->remaining = 0;
}

// Moves every serial down by SERIAL_REBASE_STEP once the current one passes SERIAL_REBASE_AT;
// heads below the step were out of reach and stay so at 0. The links keep their low 16 bits.
[[gnu::noinline, gnu::cold]] inline void rebaseSerials(Squeezer* s) {
    for (int i = 0; i < HASH_SIZE; ++i) {
        const std::uint32_t h = s->chainHead[i];
        s->chainHead[i] = h >= SERIAL_REBASE_STEP ? h - SERIAL_REBASE_STEP : 0;
    }
    s->curSerial -= SERIAL_REBASE_STEP;
}

// The serial for the first position of a new stream or segment: every head the context holds
// is out of its reach, and so are those of all positions after it.
inline std::uint32_t freshSerial(Squeezer* s) {
    if (s->curSerial >= SERIAL_REBASE_AT - SERIAL_GAP) rebaseSerials(s);
    return s->curSerial + SERIAL_GAP;
}

// The first two candidates of a search: the previous head of the chain and the one after it,
// as low 16 bits of their serials (a far mark where the chain leaves reach).
struct ChainStart {
    unsigned first;
    unsigned second;
};

// Puts the position of serial x (hash h) at the head of its chain; returns its search start.
// The old head's links are read only when it is within reach of x (its slot is then its own),
// and a link that would leave reach is stored as x's far mark, so that every stored link names
// either a position within MAX_DISTANCE of its owner or the far mark.
inline ChainStart insertPosition(Squeezer* s, std::uint32_t x, unsigned h) {
    const std::uint32_t old = s->chainHead[h];
    s->chainHead[h] = x;
    const unsigned far = (x - FAR_MARK) & 0xFFFF;
    unsigned first = far;
    unsigned second = far;
    if (x - old <= static_cast<std::uint32_t>(MAX_DISTANCE)) {
        first = old & 0xFFFF;
        const unsigned older = s->prevLink[first];
        if (((x - older) & 0xFFFF) <= static_cast<unsigned>(MAX_DISTANCE)) second = older;
    }
    s->prevLink[x & 0xFFFF] = static_cast<std::uint16_t>(first);
    s->skipLink[x & 0xFFFF] = static_cast<std::uint16_t>(second);
    return ChainStart{first, second};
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

// Tests one candidate against the best so far; true when the walk is over (a longest match).
// Only a strictly longer match replaces the best, so ties keep the newer candidate.
inline bool tryCandidate(const std::uint8_t* window, int c, const std::uint8_t* scan, EndTest& t,
                         Found& f) {
    const std::uint8_t* const m = window + c;
    if (missOf(m, t) != 0) return false;
    const int len = matchLengthAt(m, scan);
    if (len <= f.best) return false;
    f.best = len;
    f.pos = c;
    if (len == MAX_MATCH) return true;
    t = endTestFor(scan, len);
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
// Candidates are taken in pairs, the second of a pair always the link after the first; the next
// pair comes from the skip-links of both, two loads that need not wait for each other. The
// chain runs newest first, so the first candidate out of reach ends it.
// Entry: 2 <= bar < MAX_MATCH. The loop keeps everything in locals: the window, the links and
// the budget are loaded from the context once.
inline Found walkChain(const Squeezer* s, int pos, std::uint32_t here, ChainStart start, int bar) {
    const std::uint8_t* const window = s->window;
    const std::uint16_t* const skip = s->skipLink;
    const std::uint8_t* const scan = window + pos;
    constexpr unsigned REACH = MAX_DISTANCE;
    EndTest t = endTestFor(scan, bar);
    unsigned even = start.first;
    unsigned odd = start.second;
    unsigned evenDistance = (here - even) & 0xFFFF;
    Found f{bar, evenDistance <= REACH ? ringBefore(pos, evenDistance) : NO_POS};
    int budget = s->chainLimit - 1;
    for (;;) {
        if (evenDistance > REACH || budget == 0) break;
        const int e = ringBefore(pos, evenDistance);
        const unsigned oddDistance = (here - odd) & 0xFFFF;
        if (oddDistance > REACH || budget == 1) {
            // The last candidate of the walk.
            tryCandidate(window, e, scan, t, f);
            break;
        }
        budget -= 2;
        const int o = ringBefore(pos, oddDistance);
        // Most pairs are passed over on one test of both candidates against the best so far.
        const bool evenMisses = missOf(window + e, t) != 0;
        const bool oddMisses = missOf(window + o, t) != 0;
        if (!(evenMisses & oddMisses)) {
            if (tryCandidate(window, e, scan, t, f)) break;
            if (tryCandidate(window, o, scan, t, f)) break;
        }
        even = skip[even];
        odd = skip[odd];
        evenDistance = (here - even) & 0xFFFF;
    }
    return f;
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
    for (int k = 3; k < len0; ++k) {
        insertCurrent(s);
        advance(s);
    }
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
