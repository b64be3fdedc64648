// One stream squeezed in segments: a segment's context is set up as the one-pass squeezer stands
// at an item starting at the segment's start, its items are recorded, and the writer joins two
// segments where their parses meet: the first item both start with the same search result.
#include "codec/squeeze_split.h"

#include <cstdlib>
#include <cstring>

#include "codec/block_writer.h"
#include "codec/encode_tables.h"
#include "codec/match_finder.h"
#include "codec/memory_io.h"
#include "codec/squeeze_state.h"

using namespace finder;

// One decision of a parse: a literal (length 0 alone, 1 one of two decided together) or a match,
// and the search result it was decided from (topLength NOT_TOP for the second of two literals,
// which no decision starts at). Where an item starts follows from the items before it.
struct SplitItem {
    std::uint16_t length;
    std::uint16_t value;  // the literal byte, or the match's distance value
    std::uint16_t topLength;
    std::uint16_t topPos;
};

struct SplitSegment {
    Squeezer* s;
    SplitMemory memory;
    MemoryInput input;
    SplitItem** chunks;  // item i is chunks[i / CHUNK_ITEMS][i % CHUNK_ITEMS]
    std::uint32_t chunkCount;
    std::uint32_t chunkRoom;
    std::uint32_t chunksGone;  // chunks 0 .. chunksGone - 1 are given back already (written)
    SplitItem* fill;           // where the next item goes, in the chunk that ends at fillEnd
    SplitItem* fillEnd;
    SplitItem* last;  // the item recorded last
    std::uint32_t count;
    std::uint32_t start;
    std::uint32_t stopAt;  // items start below this; the context stands at the next one
    bool noMemory;
};

namespace {

constexpr std::uint16_t NOT_TOP = 0xFFFF;
constexpr std::uint16_t PAIRED_LITERAL = 1;
// The first segment reaches this far at least: every later one starts with a whole ring of
// input before it, so that nothing of the start of the stream is left in its chains.
constexpr std::uint32_t FIRST_SEGMENT_MIN = 2 * RING_SIZE;
// A segment's parse runs on this far past the next segment's start, where the two can meet.
constexpr std::uint32_t SPLIT_OVERLAP = 4096;
// Where two parses have not met, the leading one goes on in steps of this many bytes.
constexpr std::uint32_t SPLIT_EXTEND_STEP = 4096;
// The curPos offset at which the first refill comes; one more every FILL_CHUNK from there.
constexpr std::uint32_t FIRST_REFILL = FIRST_READ - INPUT_START;

// Input bytes the one-pass squeezer has asked for once curPos has come to stream offset c
// (every refill a whole chunk: true until the last FILL_CHUNK bytes of the items are decided).
std::uint64_t scheduledBytes(std::uint64_t c) {
    std::uint64_t n = FIRST_READ;
    if (c >= FIRST_REFILL) n += FILL_CHUNK * ((c - FIRST_REFILL) / FILL_CHUNK + 1);
    return n;
}

// plainBytes of the one-pass squeezer at curPos offset c, its reader ending at size. Near the
// end of the items every byte has been read, whatever the refills ask for.
std::uint32_t plainBytesAt(std::uint64_t c, std::uint32_t size) {
    const std::uint64_t n = scheduledBytes(c);
    return n < size ? static_cast<std::uint32_t>(n) : size;
}

constexpr std::uint32_t CHUNK_ITEMS = SPLIT_CHUNK_BYTES / sizeof(SplitItem);
static_assert((CHUNK_ITEMS & (CHUNK_ITEMS - 1)) == 0);

inline SplitItem& itemAt(const SplitSegment* g, std::uint32_t i) {
    return g->chunks[i / CHUNK_ITEMS][i % CHUNK_ITEMS];
}

// Moves the fill on to the next chunk (count is a whole number of chunks), taking one when the
// segment holds no more. False when memory is short.
bool nextChunk(SplitSegment* g) {
    const std::uint32_t k = g->count / CHUNK_ITEMS;
    if (k < g->chunkCount) {
        g->fill = g->chunks[k];
        g->fillEnd = g->fill + CHUNK_ITEMS;
        return true;
    }
    if (g->chunkCount == g->chunkRoom) {
        const std::uint32_t room = g->chunkRoom == 0 ? 16 : 2 * g->chunkRoom;
        void* grown = std::realloc(g->chunks, sizeof(SplitItem*) * room);
        if (grown == nullptr) return false;
        g->chunks = static_cast<SplitItem**>(grown);
        g->chunkRoom = room;
    }
    void* chunk = g->memory.allocate(SPLIT_CHUNK_BYTES);
    if (chunk == nullptr) return false;
    g->chunks[g->chunkCount++] = static_cast<SplitItem*>(chunk);
    g->fill = static_cast<SplitItem*>(chunk);
    g->fillEnd = g->fill + CHUNK_ITEMS;
    return true;
}

// Empties the segment; it keeps its chunks.
void clearItems(SplitSegment* g) {
    g->count = 0;
    g->fill = g->fillEnd = g->last = nullptr;
}

// Gives the segment's chunks back: its items are no longer needed.
SplitSegment* dropItems(SplitSegment* g) {
    for (std::uint32_t k = g->chunksGone; k < g->chunkCount; ++k) g->memory.release(g->chunks[k]);
    g->chunkCount = 0;
    g->chunksGone = 0;
    clearItems(g);
    return g;
}

// Gives back the lead's chunks the writer is done with (all before the one holding the last
// item written, which a paired literal may still mark): a lead that runs on for long, through a
// run of one byte that the next segments do not meet, would otherwise hold every item of it.
void dropWritten(SplitSegment* g, std::uint32_t written) {
    const std::uint32_t done = written == 0 ? 0 : (written - 1) / CHUNK_ITEMS;
    for (; g->chunksGone < done && g->chunksGone < g->chunkCount; ++g->chunksGone) {
        g->memory.release(g->chunks[g->chunksGone]);
        g->chunks[g->chunksGone] = nullptr;
    }
}

// Records a parse's items.
struct Recorder {
    SplitSegment* g;
    bool push(SplitItem item) {
        if (g->fill == g->fillEnd && !nextChunk(g)) {
            g->noMemory = true;
            return false;
        }
        g->last = g->fill++;
        *g->last = item;
        ++g->count;
        return true;
    }
    std::uint32_t startNow() const {
        return static_cast<std::uint32_t>(g->s->totalSize - g->s->remaining);
    }
    bool literal(int c, int topLength, int topPos) {
        if (topLength < 0) {
            g->last->length = PAIRED_LITERAL;
            return push(SplitItem{PAIRED_LITERAL, static_cast<std::uint16_t>(c), NOT_TOP, 0});
        }
        return push(SplitItem{0, static_cast<std::uint16_t>(c),
                              static_cast<std::uint16_t>(topLength),
                              static_cast<std::uint16_t>(topPos)});
    }
    bool match(int length, int distanceValue) {
        // A match is decided from its own search result: its length and its position.
        const std::uint32_t start = startNow();
        int pos = static_cast<int>((INPUT_START + start) % RING_SIZE) - distanceValue - 1;
        if (pos < 0) pos += RING_SIZE;
        return push(SplitItem{static_cast<std::uint16_t>(length),
                              static_cast<std::uint16_t>(distanceValue),
                              static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(pos)});
    }
    void matched(int) {}
};

// Parses on from the context's item start until an item starts at or past stopAt, or the
// stream ends. False when memory for the items ran short.
bool parseOn(SplitSegment* g, std::uint32_t stopAt) {
    Squeezer* const s = g->s;
    Recorder recorder{g};
    g->stopAt = stopAt;
    while (s->remaining > 0 && static_cast<std::uint32_t>(s->totalSize - s->remaining) < stopAt) {
        if (!squeezeItem(s, recorder)) return false;
    }
    return true;
}

bool parseEnded(const SplitSegment* g) {
    return g->s->remaining <= 0;
}

// Sets the context up as the one-pass squeezer stands when curPos has come to offset start
// (start at least FIRST_SEGMENT_MIN, well before the end): the ring holds the last RING_SIZE
// bytes read, the chains the positions not yet dropped, inserted in order.
void setUpAt(Squeezer* s, const SqueezeOptions* o, const std::uint8_t* data, std::uint32_t size,
             std::uint32_t start) {
    s->status = CODEC_OK;
    s->chainLimit = chainLimitOf(o->speed);
    s->totalSize = size;
    s->remaining = size - start;
    const std::uint64_t asked = scheduledBytes(start);
    const std::uint32_t got = plainBytesAt(start, size);
    s->plainBytes = got;

    // Stream offset x lies at window index INPUT_START + x % RING_SIZE (ring positions below
    // INPUT_START through the mirror).
    std::uint8_t* const window = s->window;
    const std::uint32_t oldest = got - RING_SIZE;
    const std::uint32_t at = INPUT_START + oldest % RING_SIZE;
    const std::uint32_t first = MIRROR_END - at;
    std::memcpy(window + at, data + oldest, first);
    std::memcpy(window + INPUT_START, data + oldest + first, RING_SIZE - first);
    std::memcpy(window, window + RING_SIZE, MAX_MATCH);
    s->fillPos = INPUT_START + static_cast<int>(asked % RING_SIZE);
    s->fillMark = s->fillPos - INPUT_START;

    const int cur = static_cast<int>((INPUT_START + start) % RING_SIZE);
    s->curPos = cur;
    // The positions MAX_DISTANCE back, and the two before them for the rolling hash; stream
    // offset x goes by serial base + x. Whatever the context held is out of their reach.
    const std::uint32_t held = start - MAX_DISTANCE;
    const std::uint32_t base = freshSerial(s) - held;
    s->curSerial = base + start;
    unsigned hash = 0;
    for (std::uint32_t x = held - 2; x < start; ++x) {
        const int p = static_cast<int>((INPUT_START + x) % RING_SIZE);
        hash = ((hash << 5) ^ window[p + 2]) & HASH_MASK;
        if (x >= held) insertPosition(s, base + x, hash);
    }
    s->runningHash = hash;
    syncShadow(s, base + held, base + static_cast<std::uint32_t>(asked) + SHADOW_AHEAD);
    s->minMatch =
        minMatchFor(data, size < FIRST_READ ? static_cast<int>(size) : FIRST_READ, o->textRule);
}

bool sameTop(const SplitItem& a, const SplitItem& b) {
    return a.topLength == b.topLength && a.topPos == b.topPos && a.topLength != NOT_TOP;
}

// Input bytes an item stands for.
std::uint32_t spanOf(const SplitItem& it) {
    return it.length <= PAIRED_LITERAL ? 1 : it.length;
}

// Writes one item (starting at `start`) as the one-pass squeezer records it, with the input it had
// read by then and its progress reports. True when the stream is given up or stopped.
bool writeItem(Squeezer* s, const SplitItem& it, std::uint32_t start, std::uint32_t size,
               std::int16_t& countdown) {
    // curPos when the item is recorded: two past its start after one search, three after two.
    const bool oneSearch =
        it.length == 0 || (it.length == PAIRED_LITERAL && it.topLength == NOT_TOP);
    s->plainBytes = plainBytesAt(static_cast<std::uint64_t>(start) + (oneSearch ? 2 : 3), size);
    if (it.length <= PAIRED_LITERAL) {
        recordLiteral(s, it.value);
        --countdown;
        return s->failed;
    }
    recordMatch(s, it.length, it.value);
    if (s->failed) return true;
    countdown = static_cast<std::int16_t>(countdown - it.length);
    if (countdown > 0) return false;
    countdown = static_cast<std::int16_t>(countdown + PROGRESS_STEP);
    const CodecProgress& p = s->progress;
    if (p.report == nullptr) return false;
    const std::int64_t left = static_cast<std::int64_t>(size) - start - it.length;
    if (p.report(p.user, left > 0 ? static_cast<std::uint32_t>(left) : 0, size)) return false;
    // Stopped: the squeezer reads nothing more.
    if (s->status == CODEC_OK) s->status = CODEC_STOPPED;
    return true;
}

// Writes the lead's items from `from` up to (not including) index end, or up to the first that
// starts at or past `limit`. The writer's state is kept in locals meanwhile, and the items are
// walked a chunk at a time.
void writeUpTo(SplitWriter* w, std::uint32_t end, std::uint32_t limit = UINT32_MAX) {
    const SplitSegment* const lead = w->lead;
    Squeezer* const s = w->s;
    const std::uint32_t size = w->size;
    std::uint32_t from = w->from;
    std::uint32_t at = w->fromStart;
    std::int16_t countdown = w->countdown;
    bool done = w->done;
    while (from < end && at < limit && !done) {
        const SplitItem* it = &itemAt(lead, from);
        const std::uint32_t chunkEnd = (from / CHUNK_ITEMS + 1) * CHUNK_ITEMS;
        const std::uint32_t stop = chunkEnd < end ? chunkEnd : end;
        for (; from < stop && at < limit && !done; ++it) {
            ++from;
            done = writeItem(s, *it, at, size, countdown);
            at += spanOf(*it);
        }
    }
    w->from = from;
    w->fromStart = at;
    w->countdown = countdown;
    w->done = done;
    dropWritten(w->lead, from);
}

}  // namespace

std::uint32_t splitSegmentCount(std::uint32_t size, std::uint32_t length) {
    const std::uint64_t l = length < SPLIT_LENGTH_MIN ? SPLIT_LENGTH_MIN : length;
    const std::uint64_t first = l < FIRST_SEGMENT_MIN ? FIRST_SEGMENT_MIN : l;
    // The last segment is at least half a length long.
    if (size < first + l / 2) return 1;
    return static_cast<std::uint32_t>(1 + (size - l / 2 - first) / l + 1);
}

SplitBounds splitSegmentBounds(std::uint32_t size, std::uint32_t length, std::uint32_t k) {
    const std::uint64_t l = length < SPLIT_LENGTH_MIN ? SPLIT_LENGTH_MIN : length;
    const std::uint64_t first = l < FIRST_SEGMENT_MIN ? FIRST_SEGMENT_MIN : l;
    const std::uint32_t count = splitSegmentCount(size, length);
    const auto startOf = [&](std::uint32_t i) -> std::uint64_t {
        return i == 0 ? 0 : first + (i - 1) * l;
    };
    SplitBounds b;
    b.start = static_cast<std::uint32_t>(startOf(k));
    b.stopAt =
        k + 1 < count ? static_cast<std::uint32_t>(startOf(k + 1) + SPLIT_OVERLAP) : UINT32_MAX;
    return b;
}

std::uint32_t splitSegmentReach(std::uint32_t size, std::uint32_t length, std::uint32_t k) {
    const SplitBounds b = splitSegmentBounds(size, length, k);
    if (b.stopAt >= size) return size;
    // The last item starts below the stop; the finder searches at most a match and a few
    // positions past its start, and has read what the refills asked for by then.
    const std::uint64_t read = scheduledBytes(std::uint64_t{b.stopAt} + 2 * MAX_MATCH);
    return read < size ? static_cast<std::uint32_t>(read) : size;
}

SplitSegment* splitSegmentCreate(const SplitMemory* memory, const SqueezerMemory* contextMemory) {
    SplitSegment* g = static_cast<SplitSegment*>(std::calloc(1, sizeof(SplitSegment)));
    if (g == nullptr) return nullptr;
    g->memory = memory != nullptr ? *memory : SplitMemory{std::malloc, std::free};
    g->s = squeezerCreate(BLOCK_MAX, contextMemory);
    if (g->s == nullptr) {
        std::free(g);
        return nullptr;
    }
    return g;
}

void splitSegmentFree(SplitSegment* g) {
    if (g == nullptr) return;
    squeezerFree(g->s);
    dropItems(g);
    std::free(g->chunks);
    std::free(g);
}

bool splitSegmentParse(SplitSegment* g, const SqueezeOptions* options, const std::uint8_t* data,
                       std::uint32_t size, SplitBounds bounds) {
    Squeezer* const s = g->s;
    if (g->chunksGone != 0)
        dropItems(g);
    else
        clearItems(g);
    g->noMemory = false;
    g->start = bounds.start;
    g->input = MemoryInput{data, size, 0};
    s->reader = memoryReader(&g->input);
    s->writer = CodecWriter{nullptr, nullptr};
    s->progress = CodecProgress{nullptr, nullptr};
    if (bounds.start == 0) {
        squeezeBegin(s, options, size);
    } else {
        setUpAt(s, options, data, size, bounds.start);
        g->input.pos = s->plainBytes;
    }
    searchNext(s, 2);
    return parseOn(g, bounds.stopAt);
}

void splitWriteBegin(SplitWriter* w, Squeezer* s, const SqueezeOptions* options, std::uint32_t size,
                     const CodecWriter* writer, const CodecProgress* progress) {
    *w = SplitWriter{s, size, nullptr, 0, 0, 0, false};
    s->writer = *writer;
    s->progress = progress != nullptr ? *progress : CodecProgress{nullptr, nullptr};
    s->status = CODEC_OK;
    s->totalSize = size;
    s->remaining = size;
    blocksBegin(s, options->method);
    s->plainBytes = plainBytesAt(0, size);
    const CodecProgress& p = s->progress;
    if (p.report != nullptr && !p.report(p.user, size, size)) {
        s->status = CODEC_STOPPED;
        w->done = true;
    }
}

SplitSegment* splitWriteJoin(SplitWriter* w, SplitSegment* next) {
    SplitSegment* const lead = w->lead;
    if (lead == nullptr) {
        w->lead = next;
        w->from = 0;
        w->fromStart = next->start;
        return nullptr;
    }
    // The lead's items that start before the next segment are the stream's, whatever the join:
    // written first, in the same pass that reads them.
    writeUpTo(w, lead->count, next->start);
    std::uint32_t i = w->from;
    std::uint32_t at = w->fromStart;  // where lead item i starts
    std::uint32_t j = 0;
    std::uint32_t nextAt = next->start;  // where next item j starts
    for (;;) {
        if (w->done) return dropItems(next);
        for (; i < lead->count; at += spanOf(itemAt(lead, i)), ++i) {
            const SplitItem& it = itemAt(lead, i);
            if (at < next->start || it.topLength == NOT_TOP) continue;
            while (j < next->count && nextAt < at) nextAt += spanOf(itemAt(next, j++));
            if (j == next->count) break;
            if (nextAt == at && sameTop(it, itemAt(next, j))) {
                writeUpTo(w, i);
                w->lead = next;
                w->from = j;
                w->fromStart = nextAt;
                return dropItems(lead);
            }
        }
        // Not met yet: the items before the next segment's start are the stream's; the lead
        // goes on until it meets it or has covered it.
        writeUpTo(w, lead->count, next->start);
        if (parseEnded(lead) || lead->stopAt >= next->stopAt) return dropItems(next);
        std::uint32_t target = lead->stopAt + SPLIT_EXTEND_STEP;
        if (target > next->stopAt || target < lead->stopAt) target = next->stopAt;
        if (!parseOn(lead, target)) {
            w->s->status = CODEC_NO_MEMORY;
            w->done = true;
        }
    }
}

CodecStatus splitWriteFinish(SplitWriter* w, SqueezeTotals* totals, SplitSegment** released) {
    SplitSegment* const lead = w->lead;
    *released = lead;
    Squeezer* const s = w->s;
    if (!w->done && lead != nullptr) {
        if (!parseEnded(lead) && !parseOn(lead, UINT32_MAX)) {
            s->status = CODEC_NO_MEMORY;
            w->done = true;
        }
        writeUpTo(w, lead->count);
    }
    if (lead != nullptr) dropItems(lead);
    if (!w->done) s->plainBytes = w->size;
    return finishStream(s, totals);
}

bool splitWriteDone(const SplitWriter* w) {
    return w->done;
}

CodecStatus squeezeSplitFromMemory(Squeezer* s, const SqueezeOptions* options,
                                   const std::uint8_t* data, std::uint32_t size,
                                   std::uint32_t length, const CodecWriter* writer,
                                   const CodecProgress* progress, SqueezeTotals* totals) {
    *totals = SqueezeTotals{0, 0, false, 0};
    if (options->method < 1 || options->method > 4) return CODEC_BAD_ARGUMENT;
    SplitSegment* spare[2] = {splitSegmentCreate(), splitSegmentCreate()};
    if (spare[0] == nullptr || spare[1] == nullptr) {
        splitSegmentFree(spare[0]);
        splitSegmentFree(spare[1]);
        return CODEC_NO_MEMORY;
    }
    SplitWriter w;
    splitWriteBegin(&w, s, options, size, writer, progress);
    const std::uint32_t count = splitSegmentCount(size, length);
    int free = 2;
    CodecStatus status = CODEC_OK;
    for (std::uint32_t k = 0; k < count && !splitWriteDone(&w); ++k) {
        SplitSegment* g = spare[--free];
        if (!splitSegmentParse(g, options, data, size, splitSegmentBounds(size, length, k))) {
            status = CODEC_NO_MEMORY;
            spare[free++] = g;
            break;
        }
        SplitSegment* released = splitWriteJoin(&w, g);
        if (released != nullptr) spare[free++] = released;
    }
    SplitSegment* held = nullptr;
    const CodecStatus written = splitWriteFinish(&w, totals, &held);
    if (held != nullptr) spare[free++] = held;
    for (int i = 0; i < free; ++i) splitSegmentFree(spare[i]);
    return status != CODEC_OK ? status : written;
}
