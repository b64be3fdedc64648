// The one-pass squeezer: starts a stream in a context (the ring with its prehistory, the chains,
// the speed levels of switch q) and hands the match finder's items straight to the block writer.
// All state lives in the Squeezer; a context is allocated once and reset per stream.
#include "codec/squeeze.h"

#include <cstdlib>
#include <cstring>

#include "codec/block_writer.h"
#include "codec/encode_tables.h"
#include "codec/match_finder.h"
#include "codec/squeeze_state.h"

using namespace finder;

namespace {

// chainLimit per speed level: one more than the candidates examined per search. q0 (and any
// byte below '0') 2048, q1..q8 8 << ('8' - c), q9 and above 4, the infinity sign the whole ring.
constexpr int SPEED_DEFAULT_BUDGET = 2049;
constexpr int SPEED_INFINITE_BUDGET = RING_SIZE - INPUT_START + 1;  // 32132
constexpr int SPEED_FASTEST_BUDGET = 5;
constexpr int INFINITY_SIGN = 0xEC;  // code page 437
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

// Items of the one-pass squeezer go straight to the block writer; a match now and then
// reports progress.
struct StreamSink {
    Squeezer* s;
    std::int16_t countdown;
    bool literal(int c, int, int) {
        recordLiteral(s, c);
        --countdown;
        return !s->failed;
    }
    bool match(int length, int distanceValue) {
        recordMatch(s, length, distanceValue);
        return !s->failed;
    }
    void matched(int length) {
        countdown = static_cast<std::int16_t>(countdown - length);
        if (countdown <= 0) {
            countdown = static_cast<std::int16_t>(countdown + PROGRESS_STEP);
            reportProgress(s);
        }
    }
};

}  // namespace

int chainLimitOf(int c) {
    c &= 0xFF;
    if (c == INFINITY_SIGN) return SPEED_INFINITE_BUDGET;
    if (c <= '0') return SPEED_DEFAULT_BUDGET;
    if (c >= '9') return SPEED_FASTEST_BUDGET;
    return (8 << ('8' - c)) + 1;
}

// Resets the context for a stream and reads the first input. The chains need no clearing: the
// stream's serials start past the reach of every head an earlier stream left. Of the ring only
// the bytes a search can read are cleared.
void squeezeBegin(Squeezer* s, const SqueezeOptions* o, std::uint32_t size) {
    s->status = CODEC_OK;
    s->chainLimit = chainLimitOf(o->speed);
    s->remaining = size;
    s->totalSize = size;
    s->plainBytes = 0;
    const std::uint32_t first = freshSerial(s);

    // The ring up to the last mirror byte but one, or as far as a search reads when the stream
    // ends before the first lap: the last position searched (at most size + 3 past the input's
    // start) and MAX_MATCH bytes from it.
    const std::int64_t readEnd = static_cast<std::int64_t>(INPUT_START) + size + 3 + MAX_MATCH;
    std::memset(s->window, 0,
                readEnd < MIRROR_END - 1 ? static_cast<std::size_t>(readEnd)
                                         : static_cast<std::size_t>(MIRROR_END - 1));
    std::memset(s->window + PREHISTORY_ZEROS, ' ', PREHISTORY_SPACES);
    s->curPos = INPUT_START;
    s->curSerial = first + INPUT_START;

    const int fillCount = static_cast<int>(readInput(s, s->window + INPUT_START, FIRST_READ));
    if (s->status == CODEC_READ_ERROR) s->remaining = 0;
    reportProgress(s);
    s->fillMark = fillCount;
    s->fillPos = INPUT_START + fillCount;
    syncShadow(s, first, s->curSerial + static_cast<std::uint32_t>(fillCount) + SHADOW_AHEAD);

    blocksBegin(s, o->method);
    s->minMatch = minMatchFor(s->window + INPUT_START, fillCount, o->textRule);

    unsigned hash = 0;
    for (int p = 0; p < INPUT_START; ++p) {
        hash = ((hash << 5) ^ s->window[p + 2]) & HASH_MASK;
        insertPosition(s, first + static_cast<std::uint32_t>(p), hash);
    }
    s->runningHash = hash;
}

Squeezer* squeezerCreate(int blockLimit, const SqueezerMemory* memory) {
    const SqueezerMemory m = memory != nullptr ? *memory : SqueezerMemory{std::malloc, std::free};
    Squeezer* s = static_cast<Squeezer*>(m.allocate(sizeof(Squeezer)));
    if (s == nullptr) return nullptr;
    s->memory = m;
    if (!blocksAllocate(s, blockLimit)) {
        m.release(s);
        return nullptr;
    }
    // Once for the context: every head out of reach of the first stream's serials. The links
    // are read only after they are written; they are cleared to keep the context defined.
    std::memset(s->chainHead, 0, sizeof s->chainHead);
    std::memset(s->farthestLink, 0, sizeof s->farthestLink);
    std::memset(s->shadow, 0, sizeof s->shadow);
    s->curSerial = 0;
    return s;
}

void squeezerFree(Squeezer* s) {
    if (s == nullptr) return;
    blocksRelease(s);
    s->memory.release(s);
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
    StreamSink sink{s, 0};
    searchNext(s, 2);
    while (s->remaining > 0) {
        if (!squeezeItem(s, sink)) break;
    }
    return finishStream(s, totals);
}
