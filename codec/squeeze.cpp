// The match finder and encoder driver: the input ring in the context's window, the hash chains
// over its positions, the lazy choice between literal and match, and the speed levels of switch
// q. All state lives in the Squeezer; a context is allocated once and reset per stream.
// A walk tests the candidates of its chain two at a time.
#include "codec/squeeze.h"

#include <cstdlib>
#include <cstring>

#include "codec/block_writer.h"
#include "codec/encode_tables.h"
#include "codec/squeeze_state.h"

namespace {

constexpr int TEXT_SAMPLE = 500;         // bytes looked at by the text rule
constexpr int TEXT_CONTROL_LIMIT = 100;  // this many control bytes make it binary
// chainLimit per speed level: one more than the candidates examined per search. q0 (and any
// byte below '0') 2048, q1..q8 8 << ('8' - c), q9 and above 4, the infinity sign the whole ring.
constexpr int SPEED_DEFAULT_BUDGET = 2049;
constexpr int SPEED_INFINITE_BUDGET = RING_SIZE - INPUT_START + 1;  // 32132
constexpr int SPEED_FASTEST_BUDGET = 5;
constexpr int INFINITY_SIGN = 0xEC;  // code page 437
// Up to this many positions inserted, emptying their heads one by one costs less than clearing
// all HASH_SIZE heads (a stream of about 1.7 KB after the prehistory).
constexpr int HEAD_WALK_LIMIT = 2048;

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

int chainLimitOf(int c) {
    c &= 0xFF;
    if (c == INFINITY_SIGN) return SPEED_INFINITE_BUDGET;
    if (c <= '0') return SPEED_DEFAULT_BUDGET;
    if (c >= '9') return SPEED_FASTEST_BUDGET;
    return (8 << ('8' - c)) + 1;
}

// Reads up to n bytes into buffer, counting them. A reader error ends the input there.
std::uint32_t readInput(Squeezer* s, std::uint8_t* buffer, std::uint32_t n) {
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

// Tells the caller how far the stream is; a caller that asks to stop ends the input here.
void reportProgress(Squeezer* s) {
    const CodecProgress& p = s->progress;
    if (p.report == nullptr) return;
    const std::uint32_t left = s->remaining > 0 ? static_cast<std::uint32_t>(s->remaining) : 0;
    if (!p.report(p.user, left, s->totalSize)) {
        s->remaining = 0;
        if (s->status == CODEC_OK) s->status = CODEC_STOPPED;
    }
}

// Reads the next chunk at the fill position (in two parts when it would pass the mirror's end),
// keeps the mirror equal to ring positions 0..MAX_MATCH-1, and ends the input on a read error.
void refillInput(Squeezer* s) {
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

// The first two candidates of a search: the previous head of the chain and the one after it
// (NO_POS where the chain ends).
struct ChainStart {
    int first;
    int second;
};

// Puts position p (hash h) at the head of its chain; returns its search start.
inline ChainStart insertPosition(Squeezer* s, int p, unsigned h) {
    const int old = s->chainHead[h];
    const int older = s->prevLink[old];  // prevLink[NO_POS] is always NO_POS
    s->chainHead[h] = static_cast<std::uint16_t>(p);
    s->prevLink[p] = static_cast<std::uint16_t>(old);
    s->skipLink[p] = static_cast<std::uint16_t>(older);
    s->nextLink[old] = static_cast<std::uint16_t>(p);
    s->nextLink[p] = static_cast<std::uint16_t>(HEAD_MARK + h);
    return ChainStart{old, older};
}

// Drops the oldest position from its chain and moves to the next position, reading on when
// the fill mark is reached.
inline void advance(Squeezer* s) {
    int dropPos = s->dropPos + 1;
    if (dropPos == RING_SIZE) dropPos = 0;
    s->dropPos = dropPos;
    // Positions leave in the order they came, so the dropped one is the oldest of its chain
    // (or was never inserted: NO_POS). The chain then ends at the next newer position x, and
    // the skip-link of the one after x, which named the dropped one, ends there too (x's own
    // skip-link was emptied when the position before the dropped one left).
    const int x = s->nextLink[dropPos];
    if (x >= HEAD_MARK) {
        s->chainHead[x - HEAD_MARK] = NO_POS;
    } else if (x != NO_POS) {
        s->prevLink[x] = NO_POS;
        const int y = s->nextLink[x];
        if (y < HEAD_MARK) s->skipLink[y] = NO_POS;
    }
    int curPos = s->curPos + 1;
    if (curPos == RING_SIZE) {
        curPos = 0;
        s->lapped = true;
    }
    s->curPos = curPos;
    if (curPos == s->fillMark) refillInput(s);
}

// Rolls the hash on to curPos and inserts it; returns its search start.
inline ChainStart insertCurrent(Squeezer* s) {
    const int p = s->curPos;
    const unsigned h = ((s->runningHash << 5) ^ s->window[p + 2]) & HASH_MASK;
    s->runningHash = h;
    return insertPosition(s, p, h);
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

// One chain walk from start: the longest earlier match for the position pos, newest candidate
// first, at most chainLimit - 1 candidates. A walk with a bar above 2 looks only for matches
// longer than the bar: its result is exact whenever the true longest match is longer than the
// bar, and otherwise some length not above the bar that must not be used. Candidates are taken
// in pairs, the second of a pair always the link after the first; the next pair comes from the
// skip-links of both, two loads that need not wait for each other.
// Entry: 2 <= bar < MAX_MATCH. The loop keeps everything in locals: the window, the links and
// the budget are loaded from the context once.
inline Found walkChain(const Squeezer* s, int pos, ChainStart start, int bar) {
    const std::uint8_t* const window = s->window;
    const std::uint16_t* const skip = s->skipLink;
    const std::uint8_t* const scan = window + pos;
    EndTest t = endTestFor(scan, bar);
    Found f{bar, start.first};
    int budget = s->chainLimit - 1;
    int even = start.first;
    int odd = start.second;
    for (;;) {
        if (even == NO_POS || budget == 0) break;
        if (odd == NO_POS || budget == 1) {
            // The last candidate of the walk.
            tryCandidate(window, even, scan, t, f);
            break;
        }
        budget -= 2;
        // Most pairs are passed over on one test of both candidates against the best so far.
        const bool evenMisses = missOf(window + even, t) != 0;
        const bool oddMisses = missOf(window + odd, t) != 0;
        if (evenMisses & oddMisses) {
            even = skip[even];
            odd = skip[odd];
            continue;
        }
        if (tryCandidate(window, even, scan, t, f)) break;
        if (tryCandidate(window, odd, scan, t, f)) break;
        even = skip[even];
        odd = skip[odd];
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
    const ChainStart start = insertCurrent(s);
    if (bar < MAX_MATCH) {
        const Found f = walkChain(s, pos, start, bar);
        s->matchLength = s->remaining < f.best ? static_cast<int>(s->remaining) : f.best;
        s->matchPos = f.pos;
    }
    advance(s);
}

// The text rule: fewer than 100 control bytes (other than TAB, LF, VT, FF and CR) among the
// first 500 input bytes raise the shortest match to 4.
int minMatchFor(const Squeezer* s, bool textRule, int fillCount) {
    if (!textRule) return MIN_MATCH;
    const int n = fillCount < TEXT_SAMPLE ? fillCount : TEXT_SAMPLE;
    int controls = 0;
    for (int i = 0; i < n && controls <= TEXT_CONTROL_LIMIT; ++i) {
        const std::uint8_t b = s->window[INPUT_START + i];
        if (b <= 0x08 || (b >= 0x0E && b <= 0x1F)) ++controls;
    }
    return controls < TEXT_CONTROL_LIMIT ? MIN_MATCH + 1 : MIN_MATCH;
}

// Empties every chain head the previous stream may have set. Unless it came round the ring, it
// inserted only the positions below its curPos, and each head it left is the newest position of
// its chain, whose newer-link names the hash: after a small stream those heads alone are emptied.
void clearHeads(Squeezer* s) {
    const int end = s->curPos;
    if (s->lapped || end > HEAD_WALK_LIMIT) {
        for (int i = 0; i < HASH_SIZE; ++i) s->chainHead[i] = NO_POS;
        return;
    }
    for (int p = 0; p < end; ++p) {
        const int x = s->nextLink[p];
        if (x >= HEAD_MARK) s->chainHead[x - HEAD_MARK] = NO_POS;
    }
}

// Resets the context for a stream and reads the first input. Of the chains and the ring only
// what this stream can reach is cleared: the heads the previous stream set; the newer-links of
// the positions that are dropped before they are inserted (the first lap of the ring, as far as
// the input goes); the ring bytes a search can read. The older-links are written when a position
// is inserted and read only after that.
void squeezeBegin(Squeezer* s, const SqueezeOptions* o, std::uint32_t size) {
    s->status = CODEC_OK;
    s->chainLimit = chainLimitOf(o->speed);
    s->remaining = size;
    s->totalSize = size;
    s->plainBytes = 0;
    clearHeads(s);
    s->lapped = false;
    // dropPos starts DROP_LEAD ahead of curPos, and the stream moves curPos at most size + 3
    // times (the last items and the two positions searched ahead).
    const std::int64_t reach = static_cast<std::int64_t>(INPUT_START) + DROP_LEAD + size + 4;
    const int clearEnd = reach < RING_SIZE ? static_cast<int>(reach) : RING_SIZE;
    for (int i = INPUT_START; i < clearEnd; ++i) s->nextLink[i] = NO_POS;

    // The ring up to the last mirror byte but one, or as far as a search reads when the stream
    // ends before the first lap: the last position searched (at most size + 3 past the input's
    // start) and MAX_MATCH bytes from it.
    const std::int64_t readEnd = static_cast<std::int64_t>(INPUT_START) + size + 3 + MAX_MATCH;
    std::memset(s->window, 0,
                readEnd < MIRROR_END - 1 ? static_cast<std::size_t>(readEnd)
                                         : static_cast<std::size_t>(MIRROR_END - 1));
    std::memset(s->window + PREHISTORY_ZEROS, ' ', PREHISTORY_SPACES);
    s->curPos = INPUT_START;
    s->dropPos = INPUT_START + DROP_LEAD;

    const int fillCount = static_cast<int>(readInput(s, s->window + INPUT_START, FIRST_READ));
    if (s->status == CODEC_READ_ERROR) s->remaining = 0;
    reportProgress(s);
    s->fillMark = fillCount;
    s->fillPos = INPUT_START + fillCount;

    blocksBegin(s, o->method);
    s->minMatch = minMatchFor(s, o->textRule, fillCount);

    unsigned hash = 0;
    for (int p = 0; p < INPUT_START; ++p) {
        hash = ((hash << 5) ^ s->window[p + 2]) & HASH_MASK;
        insertPosition(s, p, hash);
    }
    s->runningHash = hash;
}

}  // namespace

Squeezer* squeezerCreate(int blockLimit) {
    Squeezer* s = static_cast<Squeezer*>(std::malloc(sizeof(Squeezer)));
    if (s == nullptr) return nullptr;
    if (!blocksAllocate(s, blockLimit)) {
        std::free(s);
        return nullptr;
    }
    // Once for the context: afterwards each stream clears only what it can reach.
    for (int i = 0; i < LINK_COUNT; ++i) s->nextLink[i] = s->prevLink[i] = s->skipLink[i] = NO_POS;
    s->lapped = true;  // the heads are not set yet: the first stream clears them all
    return s;
}

void squeezerFree(Squeezer* s) {
    if (s == nullptr) return;
    blocksRelease(s);
    std::free(s);
}

int squeezerBlockCapacity(const Squeezer* s) {
    return s->blockCapacity;
}

CodecStatus squeezeStream(Squeezer* s, const SqueezeOptions* options, std::uint32_t size,
                          const CodecReader* reader, const CodecWriter* writer,
                          const CodecProgress* progress, SqueezeTotals* totals) {
    s->reader = *reader;
    s->writer = *writer;
    s->progress = progress != nullptr ? *progress : CodecProgress{nullptr, nullptr};
    *totals = SqueezeTotals{0, 0, false, 0};
    if (options->method < 1 || options->method > 4) return CODEC_BAD_ARGUMENT;
    squeezeBegin(s, options, size);
    const int minMatch = s->minMatch;
    const std::uint8_t* const window = s->window;
    std::int16_t countdown = 0;
    searchNext(s, 2);
    while (s->remaining > 0) {
        const int p = s->searchedPos;
        const int len0 = s->matchLength;
        const int pos0 = s->matchPos;
        // A match at P is kept unless P+1 has a longer one, so P+1 only needs a search for
        // matches longer than it; P+2 likewise for matches more than two bytes longer.
        const bool matchAtP = len0 >= minMatch;
        searchNext(s, matchAtP ? len0 : 2);
        if (!matchAtP || len0 < s->matchLength) {
            recordLiteral(s, window[p]);
            --s->remaining;
            --countdown;
            if (s->failed) break;
            continue;
        }
        searchNext(s, len0 + 2);
        if (len0 + 2 < s->matchLength) {
            recordLiteral(s, window[p]);
            --s->remaining;
            --countdown;
            if (s->failed) break;
            recordLiteral(s, window[p + 1 == RING_SIZE ? 0 : p + 1]);
            --s->remaining;
            --countdown;
            if (s->failed) break;
            continue;
        }
        int distance = p - pos0 - 1;
        if (distance < 0) distance += RING_SIZE;
        recordMatch(s, len0, distance);
        if (s->failed) break;
        s->remaining -= len0;
        countdown = static_cast<std::int16_t>(countdown - len0);
        if (countdown <= 0) {
            countdown = static_cast<std::int16_t>(countdown + PROGRESS_STEP);
            reportProgress(s);
        }
        // Positions inside the match are inserted without a search; the one after it is
        // searched for the next decision.
        for (int k = 3; k < len0; ++k) {
            insertCurrent(s);
            advance(s);
        }
        searchNext(s, 2);
    }
    finishStream(s);
    totals->plainBytes = s->plainBytes;
    totals->packedBytes = s->packedBytes;
    totals->stored = s->failed;
    totals->lengthCuts = s->huffman.lengthCuts;
    return s->status;
}
