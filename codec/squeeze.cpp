// The match finder and encoder driver: the input ring in window, the hash chains over its
// positions, the lazy choice between literal and match, and the speed level of switch q.
// Owns the chain arrays (allocated at the first stream, kept) and the per-stream finder state.
// A walk tests the candidates of its chain two at a time.
#include "codec/squeeze.h"

#include <cstdlib>
#include <cstring>

#include "archive/crc32.h"
#include "archive/streams.h"
#include "codec/block_writer.h"
#include "codec/encode_tables.h"
#include "codec/workspace.h"
#include "console/brk.h"
#include "console/conout.h"
#include "console/fatal.h"
#include "console/settings.h"

namespace {

constexpr int TEXT_SAMPLE = 500;         // bytes looked at by the text rule
constexpr int TEXT_CONTROL_LIMIT = 100;  // this many control bytes make it binary
// chainLimit per speed level: one more than the candidates examined per search. q0 (and any
// byte below '0') 2048, q1..q8 8 << ('8' - c), q9 and above 4, the infinity sign the whole ring.
constexpr int SPEED_DEFAULT_BUDGET = 2049;
constexpr int SPEED_INFINITE_BUDGET = RING_SIZE - INPUT_START + 1;  // 32132
constexpr int SPEED_FASTEST_BUDGET = 5;
constexpr int INFINITY_SIGN = 0xEC;  // code page 437

std::uint16_t chainLimit = 65;  // one more than the candidates one search examines

std::uint16_t* chainHead;  // HASH_SIZE: newest position per hash, or NO_POS
std::uint16_t* prevLink;   // LINK_COUNT: next older position of the chain, or NO_POS
std::uint16_t* nextLink;   // LINK_COUNT: next newer position, or HEAD_MARK + hash

// Per-stream state.
int curPos;    // next position to insert
int dropPos;   // position most recently removed from the chains
int fillMark;  // curPos value that triggers the next read
int fillPos;   // window index the next input byte goes to (INPUT_START .. MIRROR_END-1)
unsigned runningHash;
int matchLength;
int matchPos;
std::int32_t remaining;  // input bytes not yet turned into items
std::uint32_t totalSize;
bool inputInRing;  // the input was placed in the window by the caller
int minMatch;

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Reads the next chunk at the fill position (in two parts when it would pass the mirror's end),
// keeps the mirror equal to ring positions 0..MAX_MATCH-1, and ends the input on a user break.
void refillInput() {
    int n = FILL_CHUNK;
    if (remaining >= 0 && remaining <= FILL_CHUNK) n = static_cast<int>(remaining);
    if (!inputInRing && n > 0) {
        const int first = fillPos + n > MIRROR_END ? MIRROR_END - fillPos : n;
        readCounted(window + fillPos, static_cast<std::uint32_t>(first));
        if (first < n) readCounted(window + INPUT_START, static_cast<std::uint32_t>(n - first));
    }
    fillPos += n;
    if (fillPos > RING_SIZE) {
        const int end = fillPos < MIRROR_END ? fillPos : MIRROR_END;
        std::memcpy(window, window + RING_SIZE, static_cast<std::size_t>(end - RING_SIZE));
    }
    if (fillPos >= MIRROR_END) fillPos -= RING_SIZE;
    fillMark = fillPos - INPUT_START;
    if (breakCount != 0) remaining = 0;
}

// The first two candidates of a search: the previous head of the chain and the one after it
// (NO_POS where the chain ends).
struct ChainStart {
    int first;
    int second;
};

// Puts position p (hash h) at the head of its chain; returns its search start.
inline ChainStart insertPosition(int p, unsigned h) {
    const int old = chainHead[h];
    const int older = prevLink[old];  // prevLink[NO_POS] is always NO_POS
    chainHead[h] = static_cast<std::uint16_t>(p);
    prevLink[p] = static_cast<std::uint16_t>(old);
    nextLink[old] = static_cast<std::uint16_t>(p);
    nextLink[p] = static_cast<std::uint16_t>(HEAD_MARK + h);
    return ChainStart{old, older};
}

// Drops the oldest position from its chain and moves to the next position, reading on when
// the fill mark is reached.
inline void advance() {
    if (++dropPos == RING_SIZE) dropPos = 0;
    // Positions leave in the order they came, so the dropped one is the oldest of its chain
    // (or was never inserted: NO_POS).
    const int x = nextLink[dropPos];
    if (x >= HEAD_MARK) {
        chainHead[x - HEAD_MARK] = NO_POS;
    } else if (x != NO_POS) {
        prevLink[x] = NO_POS;
    }
    if (++curPos == RING_SIZE) curPos = 0;
    if (curPos == fillMark) refillInput();
}

// Rolls the hash on to curPos and inserts it; returns its search start.
inline ChainStart insertCurrent() {
    runningHash = ((runningHash << 5) ^ window[curPos + 2]) & HASH_MASK;
    return insertPosition(curPos, runningHash);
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
constexpr std::uint8_t LEADING_BYTES[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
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
inline bool tryCandidate(int c, const std::uint8_t* scan, EndTest& t, Found& f) {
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

// One chain walk from start: the longest earlier match for the position pos, newest candidate
// first, at most chainLimit - 1 candidates. A walk with a bar above 2 looks only for matches
// longer than the bar: its result is exact whenever the true longest match is longer than the
// bar, and otherwise some length not above the bar that must not be used. Candidates are taken
// in pairs, the second of a pair always the link after the first.
// Entry: 2 <= bar < MAX_MATCH.
inline Found walkChain(int pos, ChainStart start, int bar) {
    const std::uint8_t* const scan = window + pos;
    EndTest t = endTestFor(scan, bar);
    Found f{bar, start.first};
    const std::uint16_t* const link = prevLink;
    int budget = chainLimit - 1;
    int even = start.first;
    int odd = start.second;
    for (;;) {
        if (even == NO_POS || budget == 0) break;
        if (odd == NO_POS || budget == 1) {
            // The last candidate of the walk.
            tryCandidate(even, scan, t, f);
            break;
        }
        budget -= 2;
        // Most pairs are passed over on one test of both candidates against the best so far.
        const bool evenMisses = missOf(window + even, t) != 0;
        const bool oddMisses = missOf(window + odd, t) != 0;
        if (evenMisses & oddMisses) {
            even = link[odd];
            odd = link[even];
            continue;
        }
        if (tryCandidate(even, scan, t, f)) break;
        if (tryCandidate(odd, scan, t, f)) break;
        even = link[odd];
        odd = link[even];
    }
    return f;
}

// The position the result in matchLength/matchPos belongs to.
int searchedPos;

// Inserts curPos, searches it for a match longer than bar and advances, leaving the result,
// cut to `remaining`, in matchLength/matchPos. No search is needed at or above MAX_MATCH (no
// match is longer); matchLength/matchPos keep their values then.
// Entry: 2 <= bar.
inline void searchNext(int bar) {
    const int pos = curPos;
    searchedPos = pos;
    const ChainStart start = insertCurrent();
    if (bar < MAX_MATCH) {
        const Found f = walkChain(pos, start, bar);
        matchLength = remaining < f.best ? static_cast<int>(remaining) : f.best;
        matchPos = f.pos;
    }
    advance();
}

// The text rule of the self-extractor flag: fewer than 100 control bytes (other than TAB, LF,
// VT, FF and CR) among the first 500 input bytes raise the shortest match to 4.
int minMatchFor(int fillCount) {
    if ((settings.flags & FLAG_XPAND) == 0) return MIN_MATCH;
    const int n = fillCount < TEXT_SAMPLE ? fillCount : TEXT_SAMPLE;
    int controls = 0;
    for (int i = 0; i < n && controls <= TEXT_CONTROL_LIMIT; ++i) {
        const std::uint8_t b = window[INPUT_START + i];
        if (b <= 0x08 || (b >= 0x0E && b <= 0x1F)) ++controls;
    }
    return controls < TEXT_CONTROL_LIMIT ? MIN_MATCH + 1 : MIN_MATCH;
}

void squeezeBegin(std::uint32_t size) {
    if (chainHead == nullptr) {
        nextLink = static_cast<std::uint16_t*>(std::malloc(sizeof(std::uint16_t) * LINK_COUNT));
        prevLink = static_cast<std::uint16_t*>(std::malloc(sizeof(std::uint16_t) * LINK_COUNT));
        chainHead = static_cast<std::uint16_t*>(std::malloc(sizeof(std::uint16_t) * HASH_SIZE));
        if (nextLink == nullptr || prevLink == nullptr || chainHead == nullptr)
            fatalError("Out of memory", nullptr, EXIT_MEMORY);
    }
    remaining = static_cast<std::int32_t>(size);
    totalSize = size;
    for (int i = 0; i < LINK_COUNT; ++i) nextLink[i] = prevLink[i] = NO_POS;
    for (int i = 0; i < HASH_SIZE; ++i) chainHead[i] = NO_POS;

    inputInRing = inputInWindow;
    // The ring up to the last mirror byte but one; in-memory input keeps everything from the
    // prehistory's spaces on.
    std::memset(window, 0, inputInRing ? PREHISTORY_ZEROS : MIRROR_END - 1);
    std::memset(window + PREHISTORY_ZEROS, ' ', PREHISTORY_SPACES);
    curPos = INPUT_START;
    dropPos = INPUT_START + DROP_LEAD;

    int fillCount;
    if (inputInRing) {
        fillCount = static_cast<int>(size);
        inputInWindow = false;
    } else {
        fillCount = static_cast<int>(readCounted(window + INPUT_START, FIRST_READ));
        showPercent(size, size);
    }
    fillMark = fillCount;
    fillPos = INPUT_START + fillCount;

    blocksBegin(settings.method);
    minMatch = minMatchFor(fillCount);

    runningHash = 0;
    for (int p = 0; p < INPUT_START; ++p) {
        runningHash = ((runningHash << 5) ^ window[p + 2]) & HASH_MASK;
        insertPosition(p, runningHash);
    }
}

}  // namespace

void squeeze(std::uint32_t size) {
    squeezeBegin(size);
    std::int16_t countdown = 0;
    searchNext(2);
    while (remaining > 0) {
        const int p = searchedPos;
        const int len0 = matchLength;
        const int pos0 = matchPos;
        // A match at P is kept unless P+1 has a longer one, so P+1 only needs a search for
        // matches longer than it; P+2 likewise for matches more than two bytes longer.
        const bool matchAtP = len0 >= minMatch;
        searchNext(matchAtP ? len0 : 2);
        if (!matchAtP || len0 < matchLength) {
            recordLiteral(window[p]);
            --remaining;
            --countdown;
            if (squeezeFailed) break;
            continue;
        }
        searchNext(len0 + 2);
        if (len0 + 2 < matchLength) {
            recordLiteral(window[p]);
            --remaining;
            --countdown;
            if (squeezeFailed) break;
            recordLiteral(window[p + 1 == RING_SIZE ? 0 : p + 1]);
            --remaining;
            --countdown;
            if (squeezeFailed) break;
            continue;
        }
        int distance = p - pos0 - 1;
        if (distance < 0) distance += RING_SIZE;
        recordMatch(len0, distance);
        if (squeezeFailed) break;
        remaining -= len0;
        countdown = static_cast<std::int16_t>(countdown - len0);
        if (countdown <= 0) {
            countdown = static_cast<std::int16_t>(countdown + PROGRESS_STEP);
            showPercent(remaining > 0 ? static_cast<std::uint32_t>(remaining) : 0, totalSize);
        }
        // Positions inside the match are inserted without a search; the one after it is
        // searched for the next decision.
        for (int k = 3; k < len0; ++k) {
            insertCurrent();
            advance();
        }
        searchNext(2);
    }
    finishStream();
}

void setSpeedLevel(int c) {
    c &= 0xFF;
    if (c == INFINITY_SIGN)
        chainLimit = SPEED_INFINITE_BUDGET;
    else if (c <= '0')
        chainLimit = SPEED_DEFAULT_BUDGET;
    else if (c >= '9')
        chainLimit = SPEED_FASTEST_BUDGET;
    else
        chainLimit = static_cast<std::uint16_t>((8 << ('8' - c)) + 1);
}

int lastMinMatchForTest() {
    return minMatch;
}
