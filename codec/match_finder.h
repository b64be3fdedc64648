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

// Positions ahead of the current one whose chain is fetched into the cache.
constexpr int PREFETCH_AHEAD = 8;
static_assert(PREFETCH_AHEAD + 2 < MAX_MATCH);

// Puts position p (hash h) at the head of its chain: into the slot before the newest (round the
// row), which holds the position ROW_SIZE older once the chain is that long; p links to it. A
// link is read only while the chain holds the position it names.
inline void insertPosition(Squeezer* s, int p, unsigned h) {
    ChainState c = s->chains[h];
    c.newest = static_cast<std::uint16_t>((c.newest - 1) & ROW_MASK);
    std::uint16_t* const slot = s->rows[h] + c.newest;
    s->rowLink[p] = c.length >= ROW_SIZE ? *slot : 0;
    *slot = static_cast<std::uint16_t>(p);
    s->posHash[p] = static_cast<std::uint16_t>(h);
    ++c.length;
    s->chains[h] = c;
}

// Empties every chain; the positions keep their hashes.
inline void emptyChains(Squeezer* s) {
    for (ChainState& c : s->chains) c.length = 0;
}

// Drops the oldest position from its chain and moves to the next position, reading on when
// the fill mark is reached.
inline void advance(Squeezer* s) {
    int dropPos = s->dropPos + 1;
    if (dropPos == RING_SIZE) dropPos = 0;
    s->dropPos = dropPos;
    // Positions leave in the order they came, so the dropped one is the oldest of its chain
    // (or was never inserted: NO_HASH), and the chain is one shorter.
    const unsigned h = s->posHash[dropPos];
    if (h != NO_HASH) --s->chains[h].length;
    int curPos = s->curPos + 1;
    if (curPos == RING_SIZE) {
        curPos = 0;
        s->lapped = true;
    }
    s->curPos = curPos;
    // The chain of a position a little ahead is brought into the cache while this one is worked
    // on: the rows do not fit in it. Its bytes are in the window (the look-ahead), if not yet
    // the right ones near the input's end.
    // The hash rolls on like runningHash (three bytes fill it, so it needs no start).
    const unsigned aheadHash =
        ((s->aheadHash << 5) ^ s->window[curPos + PREFETCH_AHEAD + 2]) & HASH_MASK;
    s->aheadHash = aheadHash;
    __builtin_prefetch(s->rows[aheadHash]);
    __builtin_prefetch(s->chains + aheadHash);
    if (curPos == s->fillMark) refillInput(s);
}

// Rolls the hash on to curPos.
inline unsigned rollHash(Squeezer* s) {
    const unsigned h = ((s->runningHash << 5) ^ s->window[s->curPos + 2]) & HASH_MASK;
    s->runningHash = h;
    return h;
}

// Rolls the hash on to curPos and inserts it.
inline void insertCurrent(Squeezer* s) {
    insertPosition(s, s->curPos, rollHash(s));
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

// One chain walk for the position pos (hash h, not inserted yet): the longest earlier match,
// newest candidate first, at most chainLimit - 1 candidates. A walk with a bar above 2 looks only
// for matches longer than the bar: its result is exact whenever the true longest match is longer
// than the bar, and otherwise some length not above the bar that must not be used. The row gives
// the first ROW_SIZE candidates, loaded side by side; each later one is the link of the one
// ROW_SIZE before it, so ROW_SIZE loads at a time need not wait for each other.
// Entry: 2 <= bar < MAX_MATCH. The loop keeps everything in locals: the window, the row and the
// budget are loaded from the context once.
inline Found walkChain(const Squeezer* s, int pos, unsigned h, int bar) {
    const std::uint8_t* const window = s->window;
    const std::uint8_t* const scan = window + pos;
    const ChainState c = s->chains[h];
    const int newest = c.newest;
    const std::uint16_t* const row = s->rows[h];
    const int budget = s->chainLimit - 1;
    int left = c.length < budget ? c.length : budget;
    EndTest t = endTestFor(scan, bar);
    Found f{bar, NO_POS};
    // Newest first: the slots from the newest to the row's end, then from its start.
    if (left <= ROW_SIZE) {
        const int first = newest + left < ROW_SIZE ? left : ROW_SIZE - newest;
        for (int j = 0; j < first; ++j)
            if (tryCandidate(window, row[newest + j], scan, t, f)) return f;
        for (int j = 0; j < left - first; ++j)
            if (tryCandidate(window, row[j], scan, t, f)) return f;
        return f;
    }
    // Each slot's candidate is followed by its link, round after round.
    std::uint16_t candidates[ROW_SIZE];
    std::memcpy(candidates, row, sizeof candidates);
    const std::uint16_t* const link = s->rowLink;
    for (;;) {
        for (int j = newest; j < ROW_SIZE; ++j) {
            const int candidate = candidates[j];
            if (tryCandidate(window, candidate, scan, t, f) || --left == 0) return f;
            candidates[j] = link[candidate];
        }
        for (int j = 0; j < newest; ++j) {
            const int candidate = candidates[j];
            if (tryCandidate(window, candidate, scan, t, f) || --left == 0) return f;
            candidates[j] = link[candidate];
        }
    }
}

// Searches curPos for a match longer than bar, inserts it and advances, leaving the result, cut
// to `remaining`, in matchLength/matchPos. No search is needed at or above MAX_MATCH (no match is
// longer); matchLength/matchPos keep their values then.
// Entry: 2 <= bar.
inline void searchNext(Squeezer* s, int bar) {
    const int pos = s->curPos;
    s->searchedPos = pos;
    const unsigned h = rollHash(s);
    if (bar < MAX_MATCH) {
        const Found f = walkChain(s, pos, h, bar);
        s->matchLength = s->remaining < f.best ? static_cast<int>(s->remaining) : f.best;
        s->matchPos = f.pos;
    }
    insertPosition(s, pos, h);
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
