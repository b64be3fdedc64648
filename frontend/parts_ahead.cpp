// Decoding one stream in parts on the workers. Part k nominally starts at byte k * packed / parts;
// its worker looks from there for a likely block start and parses the blocks up to the first
// boundary at or after the next part's nominal start. The owner (the worker of the entry's own
// job) takes the parts in order: a part whose start is the boundary the part before ended at is
// right, since a parse from a block boundary is the same whoever makes it; one that is not is
// parsed again from that boundary. A part nobody has taken yet the owner parses itself, so that
// it only ever waits for a part being parsed, never for a worker to become free.
#include "frontend/parts_ahead.h"

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <ctime>
static double tnow(){timespec t; clock_gettime(CLOCK_MONOTONIC,&t); return t.tv_sec*1e3+t.tv_nsec/1e6;}
static double tcpu(){timespec t; clock_gettime(CLOCK_THREAD_CPUTIME_ID,&t); return t.tv_sec*1e3+t.tv_nsec/1e6;}
#include <cstdio>
#include <cstring>

#include "archive/crc32.h"
#include "codec/decode.h"
#include "codec/decode_split.h"
#include "codec/stream_tables.h"
#include "dos/fd_io.h"
#include "dos/large_memory.h"
#include "dos/threads.h"
#include "frontend/work_pool.h"

namespace {

// Stream bytes below which a part costs more to hand over than it saves.
constexpr std::uint32_t PART_BYTES_MIN = 256u << 10;
constexpr std::uint32_t PART_BYTES_MIN_FOR_READS =
    BLOCK_MAX * 52 / 8 + 2048 + UNSQUEEZE_HEADER_PAD + UNSQUEEZE_INPUT_SIZE;
constexpr int PARTS_MAX = 16;
// The items are kept in segments of this many bytes, taken as the parts need them from the
// run's memory. That has room for twice as many item bytes as the entry has bytes, and two segments
// a part to spare (items take half a byte or less per byte of output in most streams; a stream
// of short matches that takes more is decoded whole).
constexpr std::uint32_t SEGMENT_BYTES = 256u << 10;
static_assert(SEGMENT_BYTES >= SPLIT_SEGMENT_MIN);
constexpr std::uint64_t ITEM_BYTES_PER_BYTE = 2;
constexpr std::uint32_t SEGMENT_SPAN = (sizeof(SplitItems) + SEGMENT_BYTES + 63) / 64 * 64;
// The one gate all runs wait at for a part to be parsed.
constexpr int PARSED = 0;

enum PartState : std::uint8_t { PART_QUEUED, PART_TAKEN, PART_PARSED };
// The stream bytes of a part's share, read by whichever thread needs them first.
enum ShareState : std::uint8_t { SHARE_UNREAD, SHARE_READING, SHARE_READ, SHARE_FAILED };

struct Part {
    WorkJob work;  // first: the pool hands back this address
    PartsRun* run;
    int index;
    PartState state;  // under the gate
    std::uint64_t start;  // the bit its parse started at, or SPLIT_NO_START
    std::uint64_t end;
    SplitEnd how;
    SplitItems items;  // empty: its segments follow it
};

}  // namespace

struct PartsRun {
    SplitStream stream;
    std::uint8_t* memory;  // the stream, then the segments
    std::uint8_t* segments;
    std::uint64_t segmentBytes;
    std::uint64_t segmentsTaken;  // bytes of segments handed out (atomic)
    SplitStore store;
    int fd;
    std::int64_t at;  // archive offset of the stream
    ShareState share[PARTS_MAX];  // under the gate
    std::uint32_t size;
    int parts;
    Unsqueezer* (*context)(int worker);
    Part part[PARTS_MAX];
};

namespace {

DosGate* gate = nullptr;

std::uint64_t nominalStart(const PartsRun* run, int k) {
    return 8 * (static_cast<std::uint64_t>(run->stream.bytes) * static_cast<std::uint64_t>(k) /
                static_cast<std::uint64_t>(run->parts));
}

// Where part k's parse stops: the first block boundary at or after the next part's start.
std::uint64_t stopOf(const PartsRun* run, int k) {
    return k + 1 < run->parts ? nominalStart(run, k + 1) : ~std::uint64_t{0};
}

// A stream of well-formed blocks ends with the zero bits of its last byte, where the next header
// would be: a parse that fails there has read the whole stream.
bool endsTheStream(const PartsRun* run, const Part* p) {
    return p->how == SPLIT_BAD && p->end + 8 > 8ull * run->stream.bytes;
}

bool take(Part* p) {
    dosGateLock(gate);
    const bool mine = p->state == PART_QUEUED;
    if (mine) p->state = PART_TAKEN;
    dosGateUnlock(gate);
    return mine;
}

void markParsed(Part* p) {
    dosGateLock(gate);
    p->state = PART_PARSED;
    dosGateUnlock(gate);
    dosGateSignal(gate, PARSED, true);
}

void waitParsed(Part* p) {
    dosGateLock(gate);
    while (p->state != PART_PARSED) dosGateWait(gate, PARSED);
    dosGateUnlock(gate);
}

std::uint64_t segmentBytes(std::uint32_t size, int parts) {
    return (ITEM_BYTES_PER_BYTE * size + 2ull * SEGMENT_SPAN * static_cast<std::uint64_t>(parts)) /
           SEGMENT_SPAN * SEGMENT_SPAN;
}

// A segment of the run's memory for whichever part asks.
SplitItems* takeSegment(void* user) {
    PartsRun* run = static_cast<PartsRun*>(user);
    const std::uint64_t at = std::atomic_ref<std::uint64_t>(run->segmentsTaken).fetch_add(SEGMENT_SPAN);
    if (at + SEGMENT_SPAN > run->segmentBytes) return nullptr;
    SplitItems* segment = reinterpret_cast<SplitItems*>(run->segments + at);
    *segment = SplitItems{reinterpret_cast<std::uint8_t*>(segment + 1), SEGMENT_BYTES, 0, 0, nullptr};
    return segment;
}

// The stream bytes of part k's share (the last share with the zero bytes after the stream), read
// here unless another thread reads or has read them; false when the file ended early or failed.
bool readShare(PartsRun* run, int k) {
    dosGateLock(gate);
    while (run->share[k] == SHARE_READING) dosGateWait(gate, PARSED);
    const ShareState was = run->share[k];
    if (was == SHARE_UNREAD) run->share[k] = SHARE_READING;
    dosGateUnlock(gate);
    if (was != SHARE_UNREAD) return was == SHARE_READ;
    const std::uint32_t from = static_cast<std::uint32_t>(nominalStart(run, k) >> 3);
    const std::uint32_t to = k + 1 < run->parts
                                 ? static_cast<std::uint32_t>(nominalStart(run, k + 1) >> 3)
                                 : run->stream.bytes;
    std::uint8_t* const data = run->memory;
    std::uint32_t got = from;
    while (got < to) {
        const std::int64_t n = dosFdReadAt(run->fd, data + got, to - got, run->at + got);
        if (n <= 0) break;
        got += static_cast<std::uint32_t>(n);
    }
    if (k + 1 == run->parts) std::memset(data + to, 0, SPLIT_STREAM_PAD);
    dosGateLock(gate);
    run->share[k] = got == to ? SHARE_READ : SHARE_FAILED;
    dosGateUnlock(gate);
    dosGateSignal(gate, PARSED, true);
    return got == to;
}

// A parse from anywhere in part k's share up to the first block boundary in the next share reads
// no further than the next share: a block takes at most 16383 items of 52 bits and a header of
// 1.6 KB, and the header reader looks 4 KB ahead; a share holds at least PART_BYTES_MIN bytes.
static_assert(PART_BYTES_MIN_FOR_READS <= PART_BYTES_MIN);
bool haveBytesOf(PartsRun* run, int k) {
    return readShare(run, k) && (k + 1 == run->parts || readShare(run, k + 1));
}

std::int32_t readNothing(void*, std::uint8_t*, std::uint32_t) {
    return 0;
}

void startContext(const PartsRun* run, Unsqueezer* u) {
    const CodecReader none{readNothing, nullptr};
    unsqueezeStart(u, run->stream.method, 0, &none);
}

// Parses part p from bit `start`.
void parseFrom(PartsRun* run, Part* p, Unsqueezer* u, std::uint64_t start) {
    p->start = start;
    p->how = splitParse(u, &run->stream, start, stopOf(run, p->index),
                        run->size + static_cast<std::uint64_t>(LONGEST_LENGTH), &p->items,
                        &run->store, &p->end);
}

// On a worker: looks for the first likely block start in the part and parses from it; a start
// whose parse breaks the format was no block start, and the next one is tried.
void runPart(WorkJob* work, int worker) {
    Part* p = reinterpret_cast<Part*>(work);
    if (!take(p)) return;
    PartsRun* run = p->run;
    double t0 = tnow(), c0 = tcpu();
    Unsqueezer* u = run->context(worker);
    p->start = SPLIT_NO_START;
    if (u != nullptr && haveBytesOf(run, p->index)) {
        startContext(run, u);
        std::uint64_t from = nominalStart(run, p->index);
        const std::uint64_t to = stopOf(run, p->index);
        for (;;) {
            const std::uint64_t at = splitFindStart(u, &run->stream, from, to);
            if (at == SPLIT_NO_START) {
                p->start = SPLIT_NO_START;
                break;
            }
            parseFrom(run, p, u, at);
            if (p->how == SPLIT_BOUNDARY || p->how == SPLIT_STREAM_END || endsTheStream(run, p))
                break;
            from = at + 1;
        }
    }
    if (getenv("TPD")) fprintf(stderr, "%.2f size %u part %d parsed by worker %d in %.2f cpu %.2f\n", tnow(), run->size, p->index, worker, tnow()-t0, tcpu()-c0);
    markParsed(p);
}

}  // namespace

int partsFor(std::uint32_t packed, int workers) {
    std::uint32_t parts = packed / PART_BYTES_MIN;
    if (parts > static_cast<std::uint32_t>(workers)) parts = static_cast<std::uint32_t>(workers);
    if (parts > PARTS_MAX) parts = PARTS_MAX;
    if (getenv("TPK")) { std::uint32_t m = atoi(getenv("TPK")); if (parts > m) parts = m; }
    return static_cast<int>(parts);
}

std::uint64_t partsBytesHeld(std::uint32_t packed, std::uint32_t size, int parts) {
    return (static_cast<std::uint64_t>(packed) + SPLIT_STREAM_PAD + 63) / 64 * 64 +
           segmentBytes(size, parts);
}

PartsRun* partsStart(int fd, std::int64_t at, std::uint32_t packed, std::uint32_t size, int method,
                     int parts, Unsqueezer* (*context)(int worker)) {
    if (parts < 2 || parts > PARTS_MAX) return nullptr;
    if (gate == nullptr) gate = dosGateNew();
    if (gate == nullptr) return nullptr;
    PartsRun* run = static_cast<PartsRun*>(std::calloc(1, sizeof(PartsRun)));
    if (run == nullptr) return nullptr;
    // Large pages: the memory is filled a page fault per large page. The stream is read by the
    // parts, each its own share.
    run->memory = static_cast<std::uint8_t*>(dosLargeAllocate(partsBytesHeld(packed, size, parts)));
    if (run->memory == nullptr) {
        std::free(run);
        return nullptr;
    }
    run->fd = fd;
    run->at = at;
    run->stream = SplitStream{run->memory, packed, method};
    run->size = size;
    run->parts = parts;
    run->context = context;
    run->segments = run->memory + (packed + SPLIT_STREAM_PAD + 63) / 64 * 64;
    run->segmentBytes = segmentBytes(size, parts);
    run->store = SplitStore{takeSegment, run};
    for (int k = 0; k < parts; ++k) {
        Part* p = &run->part[k];
        p->run = run;
        p->index = k;
        p->state = PART_QUEUED;
        p->work.run = runPart;
    }
    return run;
}

void partsQueue(PartsRun* run, std::uint32_t weight) {
    for (int k = 1; k < run->parts; ++k) workPoolSubmit(&run->part[k].work, weight);
}

bool partsRun(PartsRun* run, Unsqueezer* u, std::uint8_t* area, std::uint32_t* crc) {
    if (getenv("TPD")) fprintf(stderr, "%.2f size %u owner starts\n", tnow(), run->size);
    std::uint8_t* const out = area + WINDOW_SIZE;
    splitOutputStart(out);
    startContext(run, u);
    std::uint64_t expected = 0;  // the boundary the parts so far end at
    std::uint64_t left = run->size;
    std::uint32_t filled = 0;  // output bytes at out
    *crc = 0;
    for (int k = 0; k < run->parts; ++k) {
        Part* p = &run->part[k];
        if (k == 0 || take(p)) {
            if (!haveBytesOf(run, k)) {
                if (k != 0) markParsed(p);
                return false;
            }
            parseFrom(run, p, u, expected);
            if (k != 0) markParsed(p);
        } else {
            waitParsed(p);
            if (p->start != expected) {
                if (!haveBytesOf(run, k)) return false;
                parseFrom(run, p, u, expected);
            }
        }
        if (getenv("TPD")) fprintf(stderr, "%.2f size %u part %d/%d ready start %llu how %d\n", tnow(), run->size, k, run->parts, (unsigned long long)p->start, p->how);
        SplitCursor cursor{&p->items, 0, 0};
        for (;;) {
            const std::uint32_t n = splitReplay(&cursor, out + filled, PARTS_CHUNK - filled, left);
            *crc = crc32Update(*crc, out + filled, n);
            filled += n;
            left -= n;
            if (left == 0) { if (getenv("TPD")) fprintf(stderr, "%.2f size %u done\n", tnow(), run->size); return true; }
            if (cursor.segment == nullptr) break;
            // The chunk is full: its last WINDOW_SIZE bytes are the history of the next.
            std::memmove(out - WINDOW_SIZE, out + filled - WINDOW_SIZE, WINDOW_SIZE);
            filled = 0;
        }
        if (p->how != SPLIT_BOUNDARY) return false;
        expected = p->end;
    }
    return false;
}

void partsEnd(PartsRun* run) {
    for (int k = 1; k < run->parts; ++k) workPoolWait(&run->part[k].work);
    dosLargeFree(run->memory);
    std::free(run);
}
