// The match finder and encoder driver: the input ring in window, the hash chains over its
// positions, the lazy choice between literal and match, and the speed level of switch q.
// Owns the chain arrays (allocated at the first stream, kept) and the per-stream finder state.
// Chain walks are latency-bound, so two consecutive positions are walked side by side whenever
// the result cannot differ from walking them one after the other.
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

inline std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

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

// Puts position p (hash h) at the head of its chain; returns the previous head.
inline int insertPosition(int p, unsigned h) {
    const int old = chainHead[h];
    chainHead[h] = static_cast<std::uint16_t>(p);
    prevLink[p] = static_cast<std::uint16_t>(old);
    nextLink[old] = static_cast<std::uint16_t>(p);
    nextLink[p] = static_cast<std::uint16_t>(HEAD_MARK + h);
    return old;
}

// Drops the oldest position from its chain and moves to the next position, reading on when
// the fill mark is reached.
inline void advance() {
    if (++dropPos == RING_SIZE) dropPos = 0;
    const int x = nextLink[dropPos];
    if (x >= HEAD_MARK)
        chainHead[x - HEAD_MARK] = NO_POS;
    else
        prevLink[x] = NO_POS;
    if (++curPos == RING_SIZE) curPos = 0;
    if (curPos == fillMark) refillInput();
}

// Rolls the hash on to curPos and inserts it; returns its search start.
inline int insertCurrent() {
    runningHash = ((runningHash << 5) ^ window[curPos + 2]) & HASH_MASK;
    return insertPosition(curPos, runningHash);
}

// One chain walk: the longest earlier match for the position at scan, newest candidate first,
// within the budget; only a strictly longer match replaces the best, so ties keep the newest.
// A walk may start with a bar above 2 and then looks only for matches longer than the bar: its
// result is exact whenever the true longest match is longer than the bar, and otherwise some
// length not above the bar that must not be used.
struct Walk {
    const std::uint8_t* scan;
    std::uint16_t scanHead;  // bytes 0 and 1
    std::uint16_t scanEnd;   // bytes best-1 and best
    int best;
    int bestPos;
    int c;       // next candidate
    int budget;  // candidates still allowed
};

inline void walkBegin(Walk& w, int pos, int start, int bar) {
    w.scan = window + pos;
    w.scanHead = load16(w.scan);
    w.best = bar;
    w.bestPos = start;
    w.scanEnd = load16(w.scan + bar - 1);
    w.c = start;
    w.budget = chainLimit - 1;
}

// Bytes the candidate at m shares with scan, from 2 on, given that bytes 0 and 1 agree.
// Entry: both have MAX_MATCH readable bytes (ring plus mirror).
inline int matchLengthAt(const std::uint8_t* m, const std::uint8_t* scan) {
    int len = 2;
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

// Examines the next candidate; false once the walk is over. The candidate after cutAt is
// cutTo (a position dropped from the chains after this walk's position was inserted).
inline bool walkStep(Walk& w, const std::uint16_t* prev, int cutAt, int cutTo) {
    const int c = w.c;
    if (c == NO_POS || w.budget-- == 0) return false;
    const std::uint8_t* const m = window + c;
    // A candidate can only beat best when bytes best-1 and best agree as well.
    if (load16(m + w.best - 1) == w.scanEnd && load16(m) == w.scanHead) {
        const int len = matchLengthAt(m, w.scan);
        if (len > w.best) {
            w.best = len;
            w.bestPos = c;
            if (len == MAX_MATCH) return false;
            w.scanEnd = load16(w.scan + len - 1);
        }
    }
    w.c = c == cutAt ? cutTo : prev[c];
    return true;
}

// Takes a candidate that passed the pair tests; true when the walk is over (a longest match).
inline bool walkTake(Walk& w, int c) {
    const int len = matchLengthAt(window + c, w.scan);
    if (len > w.best) {
        w.best = len;
        w.bestPos = c;
        if (len == MAX_MATCH) return true;
        w.scanEnd = load16(w.scan + len - 1);
    }
    return false;
}

// Steps two walks that started with the same budget in lockstep, the hot state in locals, until
// one of them is over; each is left ready for walkStep to go on alone. Same candidates, same
// order and same results as stepping each alone.
inline void walkBoth(Walk& a, Walk& b, const std::uint16_t* prev, int cutAt, int cutTo) {
    int budget = a.budget;
    int ca = a.c;
    int cb = b.c;
    const std::uint8_t* const scanA = a.scan;
    const std::uint8_t* const scanB = b.scan;
    const unsigned headA = a.scanHead;
    const unsigned headB = b.scanHead;
    unsigned endA = a.scanEnd;
    unsigned endB = b.scanEnd;
    int bestA = a.best;
    int bestB = b.best;
    int posA = a.bestPos;
    int posB = b.bestPos;
    bool doneA = false;
    bool doneB = false;
    while (ca != NO_POS && cb != NO_POS && budget != 0) {
        --budget;
        const std::uint8_t* const ma = window + ca;
        const std::uint8_t* const mb = window + cb;
        // Both pairs tested at once: one branch per candidate.
        if (((load16(ma + bestA - 1) ^ endA) | (load16(ma) ^ headA)) == 0) {
            const int len = matchLengthAt(ma, scanA);
            if (len > bestA) {
                bestA = len;
                posA = ca;
                doneA = len == MAX_MATCH;
                endA = load16(scanA + (doneA ? 0 : len - 1));
            }
        }
        if (((load16(mb + bestB - 1) ^ endB) | (load16(mb) ^ headB)) == 0) {
            const int len = matchLengthAt(mb, scanB);
            if (len > bestB) {
                bestB = len;
                posB = cb;
                doneB = len == MAX_MATCH;
                endB = load16(scanB + (doneB ? 0 : len - 1));
            }
        }
        ca = ca == cutAt ? cutTo : prev[ca];
        cb = prev[cb];
        if (doneA || doneB) break;
    }
    // A finished walk gets no budget left, the other goes on alone.
    a.budget = doneA ? 0 : budget;
    b.budget = doneB ? 0 : budget;
    a.c = ca;
    b.c = cb;
    a.best = bestA;
    b.best = bestB;
    a.bestPos = posA;
    b.bestPos = posB;
    a.scanEnd = static_cast<std::uint16_t>(endA);
    b.scanEnd = static_cast<std::uint16_t>(endB);
}

// Results are kept uncut; the cut to `remaining` happens where the result is taken.
inline void takeResult(int best, int bestPos) {
    matchLength = remaining < best ? static_cast<int>(remaining) : best;
    matchPos = bestPos;
}

// The position the result in matchLength/matchPos belongs to.
int searchedPos;
// A search done ahead for the position after searchedPos, which is inserted already.
bool aheadValid;
int aheadBest;
int aheadPos;

// Inserts curPos, searches it for a match longer than bar and advances, leaving the result in
// matchLength/matchPos. With aheadBar >= 2 the next position is inserted and searched too
// (longer than aheadBar), both walks running side by side, when nothing between the two
// insertions depends on the first result: the chain state of each walk is the one it would
// have seen alone. A result found ahead is taken by the next call instead of a search; callers
// guarantee that its bar is then at least aheadBar.
// Entry: 2 <= bar; no search is needed at or above MAX_MATCH (no match is longer).
void searchNext(int bar, int aheadBar) {
    if (aheadValid) {
        aheadValid = false;
        searchedPos = searchedPos + 1 == RING_SIZE ? 0 : searchedPos + 1;
        takeResult(aheadBest, aheadPos);
        return;
    }
    const std::uint16_t* const prev = prevLink;
    const int first = curPos;
    const int second = first + 1 == RING_SIZE ? 0 : first + 1;
    const int third = second + 1 == RING_SIZE ? 0 : second + 1;
    searchedPos = first;
    if (aheadBar < 2 || second == fillMark || third == fillMark) {
        // Alone: the advance reads input, which may depend on what is recorded before it.
        const int start = insertCurrent();
        if (bar < MAX_MATCH) {
            Walk w{};
            walkBegin(w, first, start, bar);
            while (walkStep(w, prev, NO_POS, NO_POS)) {
            }
            takeResult(w.best, w.bestPos);
        }
        advance();
        return;
    }
    const int startA = insertCurrent();
    // The advance drops the oldest position; the first walk still sees it where it hung.
    const int dropped = dropPos + 1 == RING_SIZE ? 0 : dropPos + 1;
    const int hungAt = nextLink[dropped] < HEAD_MARK ? nextLink[dropped] : NO_POS;
    advance();
    const int startB = insertCurrent();
    Walk a{};
    Walk b{};
    bool goA = bar < MAX_MATCH;
    bool goB = aheadBar < MAX_MATCH;
    if (goA) walkBegin(a, first, startA, bar);
    if (goB) walkBegin(b, second, startB, aheadBar);
    if (goA && goB) walkBoth(a, b, prev, hungAt, dropped);
    while (goA) goA = walkStep(a, prev, hungAt, dropped);
    while (goB) goB = walkStep(b, prev, NO_POS, NO_POS);
    if (bar < MAX_MATCH) takeResult(a.best, a.bestPos);
    aheadValid = true;
    aheadBest = aheadBar < MAX_MATCH ? b.best : MAX_MATCH;
    aheadPos = aheadBar < MAX_MATCH ? b.bestPos : NO_POS;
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
    aheadValid = false;
    searchNext(2, 2);
    while (remaining > 0) {
        const int p = searchedPos;
        const int len0 = matchLength;
        const int pos0 = matchPos;
        // A match at P is kept unless P+1 has a longer one, so P+1 only needs a search for
        // matches longer than it; P+2 likewise for matches more than two bytes longer. Whatever
        // follows, P+2 is searched next with a bar of at least len0 + 1 (or 2 without a match).
        const bool matchAtP = len0 >= minMatch;
        searchNext(matchAtP ? len0 : 2, matchAtP ? len0 + 1 : 2);
        if (!matchAtP || len0 < matchLength) {
            recordLiteral(window[p]);
            --remaining;
            --countdown;
            if (squeezeFailed) break;
            continue;
        }
        searchNext(len0 + 2, -1);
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
        searchNext(2, 2);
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

std::uint32_t readCounted(std::uint8_t* buffer, std::uint32_t n) {
    const std::uint32_t got = dosRead(inFile, buffer, n);
    plainBytes += got;
    crc32Update(buffer, got);
    return got;
}

int lastMinMatchForTest() {
    return minMatch;
}
