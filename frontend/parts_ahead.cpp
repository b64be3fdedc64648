// Decoding one stream in parts on the workers. Each part k has a nominal start in the stream (part
// 0 half the share of the others); its worker reads the part's bytes through a window that moves
// with the parse, looks from the start for a likely block start and parses the blocks up to the
// first boundary at or after the next part's nominal start, keeping the items. The owner (the
// worker of the entry's own job) takes the parts in order: a part whose start is the boundary
// the part before ended at is right, since a parse from a block boundary is the same whoever
// makes it; one that is not is parsed again from that boundary. A part nobody has taken yet the
// owner parses itself, so that it only ever waits for a part being parsed, never for a worker
// to become free; while it waits, it parses the last part nobody has taken. The owner replays the
// items and gives their memory back part by part.
#include "frontend/parts_ahead.h"

#include <cstdlib>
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

// The work of a part, in stream bytes and a quarter of the output's (a part of a stream of
// literals or of long matches takes about as long to parse): some 1.5 ms. An entry of less work
// than ENTRY_WORK_MIN is decoded whole.
constexpr std::uint32_t PART_WORK = 320u << 10;
constexpr std::uint32_t ENTRY_WORK_MIN = 1280u << 10;
constexpr int PARTS_MAX = 32;
// Entries are cut only with this many workers or more (with fewer, the other entries keep them
// busy in most archives), into at most two parts a worker: the parts are small, so that the
// owner's replay need not wait long for the first ones, nor the run for a worker that started
// late or is slow.
constexpr int PART_WORKERS_MIN = 6;
constexpr int PARTS_PER_WORKER = 2;

// The items are kept in segments of one size, taken from a pool and given back to it once
// replayed (fresh memory is dear: the host clears each page at its first touch); each worker
// also keeps a block as its window on a part's bytes. The pool's POOL_BLOCKS_MAX blocks (64 MB)
// are reserved at once by the driver, in large pages, so that the workers take memory without
// asking the host (a host that serialises its memory map stalls threads that ask while others
// start or fault pages in); without room for them, the pool takes a large page at a time. A run
// whose items do not fit is decoded whole.
constexpr std::uint32_t POOL_BLOCK = 512u << 10;
constexpr int POOL_BLOCKS_AT_ONCE = 4;
constexpr int POOL_BLOCKS_MAX = 128;
// Entries whose items could fill much of the pool are decoded whole.
constexpr std::uint32_t SIZE_MAX_IN_PARTS = 32u << 20;
static_assert(POOL_BLOCK >= SPLIT_WINDOW_MIN, "a block is a worker's window on a part's bytes");
constexpr std::uint32_t SEGMENT_HEAD = (sizeof(SplitItems) + 63) / 64 * 64;
static_assert(POOL_BLOCK - SEGMENT_HEAD >= SPLIT_SEGMENT_MIN);

// The pool's gate, which all runs share. Each run has its own for its parts' states and the
// signal that one is parsed, so that a part parsed wakes only its own run's owner.
DosGate* gate = nullptr;
constexpr int PARSED = 0;

struct Pool {
    std::uint8_t* free[POOL_BLOCKS_MAX];
    int freeCount;
    int made;
    std::uint8_t* space;  // the reserved blocks (the first `made` handed out), or nullptr
};
Pool pool;

// A block of the pool, or nullptr when all POOL_BLOCKS_MAX are in use or the host has no more.
std::uint8_t* takeBlock() {
    dosGateLock(gate);
    if (pool.freeCount == 0 && pool.space != nullptr && pool.made < POOL_BLOCKS_MAX) {
        pool.free[pool.freeCount++] =
            pool.space + std::size_t{POOL_BLOCK} * static_cast<unsigned>(pool.made);
        ++pool.made;
    }
    if (pool.freeCount == 0 && pool.space == nullptr &&
        pool.made + POOL_BLOCKS_AT_ONCE <= POOL_BLOCKS_MAX) {
        auto* more = static_cast<std::uint8_t*>(
            dosLargeAllocate(std::size_t{POOL_BLOCK} * POOL_BLOCKS_AT_ONCE));
        if (more != nullptr) {
            for (int i = POOL_BLOCKS_AT_ONCE - 1; i >= 0; --i)
                pool.free[pool.freeCount++] =
                    more + std::size_t{POOL_BLOCK} * static_cast<unsigned>(i);
            pool.made += POOL_BLOCKS_AT_ONCE;
        }
    }
    std::uint8_t* block = pool.freeCount != 0 ? pool.free[--pool.freeCount] : nullptr;
    dosGateUnlock(gate);
    return block;
}

void giveBlock(std::uint8_t* block) {
    if (block == nullptr) return;
    dosGateLock(gate);
    pool.free[pool.freeCount++] = block;
    dosGateUnlock(gate);
}

// A segment of items in a block of the pool, for whichever part asks.
SplitItems* takeSegment(void*) {
    std::uint8_t* block = takeBlock();
    if (block == nullptr) return nullptr;
    SplitItems* segment = reinterpret_cast<SplitItems*>(block);
    *segment = SplitItems{block + SEGMENT_HEAD, POOL_BLOCK - SEGMENT_HEAD, 0, 0, nullptr};
    return segment;
}
const SplitStore segmentStore{takeSegment, nullptr};

enum PartState : std::uint8_t { PART_QUEUED, PART_TAKEN, PART_PARSED };

struct Part {
    WorkJob work;  // first: the pool hands back this address
    PartsRun* run;
    int index;
    PartState state;     // under the run's gate
    SplitStream stream;  // its bytes, through the window of the worker parsing it
    std::uint8_t* window;
    std::uint32_t limit;  // the end of its bytes
    std::uint64_t start;  // the bit its parse started at, or SPLIT_NO_START
    std::uint64_t end;
    SplitEnd how;
    SplitItems items;  // empty: its segments follow it
};

}  // namespace

struct PartsRun {
    int fd;
    std::int64_t at;  // archive offset of the stream
    std::uint32_t packed;
    std::uint32_t size;
    int method;
    int parts;
    Unsqueezer* (*context)(int worker);
    std::uint32_t weight;
    bool queued;  // the parts' jobs were handed to the pool (by the owner)
    DosGate* gate;
    Part part[PARTS_MAX];
};

namespace {

// The first part (0) has half the share of the others: its owner parses it before it replays
// anything.
std::uint64_t nominalStart(const PartsRun* run, int k) {
    if (k == 0) return 0;
    return 8 * (static_cast<std::uint64_t>(run->packed) * static_cast<std::uint64_t>(2 * k - 1) /
                static_cast<std::uint64_t>(2 * run->parts - 1));
}

// Where part k's parse stops: the first block boundary at or after the next part's start.
std::uint64_t stopOf(const PartsRun* run, int k) {
    return k + 1 < run->parts ? nominalStart(run, k + 1) : ~std::uint64_t{0};
}

// A stream of well-formed blocks ends with the zero bits of its last byte, where the next header
// would be: a parse that fails there has read the whole stream.
bool endsTheStream(const PartsRun* run, const Part* p) {
    return p->how == SPLIT_BAD && p->end + 8 > 8ull * run->packed;
}

bool take(Part* p) {
    dosGateLock(p->run->gate);
    const bool mine = p->state == PART_QUEUED;
    if (mine) p->state = PART_TAKEN;
    dosGateUnlock(p->run->gate);
    return mine;
}

void markParsed(Part* p) {
    dosGateLock(p->run->gate);
    p->state = PART_PARSED;
    dosGateUnlock(p->run->gate);
    dosGateSignal(p->run->gate, PARSED, true);
}

// Each worker's window on the bytes of the part it parses, a block of the pool taken at its
// first part and kept.
std::uint8_t* shareWindow[WORK_THREADS_MAX];

// Reads the part's bytes from byte `from` on into the window, as much as it holds: up to the
// reach of a block past the next part's start, or to the stream's end and the zero bytes after
// it. False when the file ended early.
bool moreShare(void* user, SplitStream* s, std::uint32_t from) {
    Part* p = static_cast<Part*>(user);
    const PartsRun* run = p->run;
    if (from >= p->limit) return false;
    const std::uint32_t room = POOL_BLOCK - SPLIT_STREAM_PAD;
    const std::uint32_t to = p->limit - from > room ? from + room : p->limit;
    std::uint32_t got = 0;
    while (got < to - from) {
        const std::int64_t n =
            dosFdReadAt(run->fd, p->window + got, to - from - got, run->at + from + got);
        if (n <= 0) break;
        got += static_cast<std::uint32_t>(n);
    }
    if (got != to - from) return false;
    if (to == run->packed) std::memset(p->window + got, 0, SPLIT_STREAM_PAD);
    s->data = p->window;
    s->origin = from;
    s->end = to;
    return true;
}

// Opens part p's bytes of the stream for a parse on the worker, through its window: from the
// part's nominal start to the reach of a block past the next part's, or to the stream's end.
// False when there is no window or the file ended early.
bool readShare(PartsRun* run, Part* p, int worker) {
    if (shareWindow[worker] == nullptr) shareWindow[worker] = takeBlock();
    p->window = shareWindow[worker];
    if (p->window == nullptr) return false;
    const auto from = static_cast<std::uint32_t>(nominalStart(run, p->index) >> 3);
    p->limit = run->packed;
    if (p->index + 1 < run->parts) {
        const auto next = static_cast<std::uint32_t>(nominalStart(run, p->index + 1) >> 3);
        if (run->packed - next > SPLIT_BLOCK_REACH) p->limit = next + SPLIT_BLOCK_REACH;
    }
    p->stream = SplitStream{nullptr, 0, 0, run->packed, run->method, moreShare, p};
    return moreShare(p, &p->stream, from);
}

// A parse reads block headers only; the replay makes its own history (splitOutputStart).
void startContext(const PartsRun* run, Unsqueezer* u) {
    unsqueezeStartHeaders(u, run->method);
}

// Parses part p from bit `start`.
void parseFrom(PartsRun* run, Part* p, Unsqueezer* u, std::uint64_t start) {
    p->start = start;
    p->how = splitParse(u, &p->stream, start, stopOf(run, p->index),
                        run->size + static_cast<std::uint64_t>(LONGEST_LENGTH), &p->items,
                        &segmentStore, &p->end);
}

// Gives the part's memory back to the pool.
void letGo(Part* p) {
    for (SplitItems* s = p->items.next; s != nullptr;) {
        SplitItems* next = s->next;
        giveBlock(reinterpret_cast<std::uint8_t*>(s));
        s = next;
    }
    p->items.next = nullptr;
}

// Parses part p, taken by this worker, ahead of the replay: looks for the first likely block start
// in the part and parses from it; a start whose parse breaks the format was no block start, and
// the next one is tried.
void parseAhead(PartsRun* run, Part* p, Unsqueezer* u, int worker) {
    p->start = SPLIT_NO_START;
    if (u != nullptr && readShare(run, p, worker)) {
        startContext(run, u);
        std::uint64_t from = nominalStart(run, p->index);
        const std::uint64_t to = stopOf(run, p->index);
        for (;;) {
            const std::uint64_t at = splitFindStart(u, &p->stream, from, to);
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
    markParsed(p);
}

void runPart(WorkJob* work, int worker) {
    Part* p = reinterpret_cast<Part*>(work);
    if (!take(p)) return;
    parseAhead(p->run, p, p->run->context(worker), worker);
}

// On the owner: returns once part p is parsed. Meanwhile the owner parses the run's last part
// that no worker has taken yet, if there is one, as a worker would, rather than wait: the workers
// take the parts from the first on, so the one it takes is needed last.
void waitHelping(PartsRun* run, Part* p, Unsqueezer* u, int worker) {
    dosGateLock(run->gate);
    while (p->state != PART_PARSED) {
        Part* spare = nullptr;
        for (int k = run->parts - 1; k > p->index && spare == nullptr; --k)
            if (run->part[k].state == PART_QUEUED) spare = &run->part[k];
        if (spare == nullptr) {
            dosGateWait(run->gate, PARSED);
            continue;
        }
        spare->state = PART_TAKEN;
        dosGateUnlock(run->gate);
        parseAhead(run, spare, u, worker);
        dosGateLock(run->gate);
    }
    dosGateUnlock(run->gate);
}

}  // namespace

int partsFor(std::uint32_t packed, std::uint32_t size, int workers) {
    // The work of an entry grows with both sizes.
    if (size > SIZE_MAX_IN_PARTS) return 0;
    const std::uint64_t work = packed + size / 4;
    if (work < ENTRY_WORK_MIN) return 0;
    std::uint32_t parts = static_cast<std::uint32_t>(work / PART_WORK);
    // Parts pay where workers would otherwise wait for the last large entries: with few
    // workers, other entries keep them busy, and the parts' extra work (the replay, the fresh
    // memory) only adds to the run.
    if (workers < PART_WORKERS_MIN) return 0;
    const auto most = static_cast<std::uint32_t>(PARTS_PER_WORKER * workers);
    if (parts > most) parts = most;
    if (parts < 2) return 0;
    return parts <= PARTS_MAX ? static_cast<int>(parts) : PARTS_MAX;
}

PartsRun* partsStart(int fd, std::int64_t at, std::uint32_t packed, std::uint32_t size, int method,
                     int parts, std::uint32_t weight, Unsqueezer* (*context)(int worker)) {
    if (parts < 2 || parts > PARTS_MAX) return nullptr;
    if (gate == nullptr) {
        gate = dosGateNew();
        if (gate == nullptr) return nullptr;
        pool.space =
            static_cast<std::uint8_t*>(dosLargeAllocate(std::size_t{POOL_BLOCK} * POOL_BLOCKS_MAX));
    }
    PartsRun* run = static_cast<PartsRun*>(std::calloc(1, sizeof(PartsRun)));
    if (run == nullptr) return nullptr;
    run->gate = dosGateNew();
    if (run->gate == nullptr) {
        std::free(run);
        return nullptr;
    }
    run->fd = fd;
    run->at = at;
    run->packed = packed;
    run->size = size;
    run->method = method;
    run->parts = parts;
    run->context = context;
    run->weight = weight;
    for (int k = 0; k < parts; ++k) {
        Part* p = &run->part[k];
        p->run = run;
        p->index = k;
        p->state = PART_QUEUED;
        p->work.run = runPart;
    }
    return run;
}

namespace {

// partsRun with its output area: out[-WINDOW_SIZE..chunk + SPLIT_OUTPUT_SLACK).
bool replayParts(PartsRun* run, Unsqueezer* u, int worker, std::uint8_t* out, std::uint32_t chunk,
                 std::uint32_t* crc, std::uint8_t* keep) {
    startContext(run, u);
    splitOutputStart(out);
    std::uint64_t expected = 0;  // the boundary the parts so far end at
    std::uint64_t left = run->size;
    std::uint32_t filled = 0;  // output bytes at out
    *crc = 0;
    for (int k = 0; k < run->parts; ++k) {
        Part* p = &run->part[k];
        if (k == 0 || take(p)) {
            const bool read = readShare(run, p, worker);
            if (read) parseFrom(run, p, u, expected);
            if (k != 0) markParsed(p);
            if (!read) return false;
        } else {
            waitHelping(run, p, u, worker);
            if (p->start != expected) {
                if (!readShare(run, p, worker)) return false;
                parseFrom(run, p, u, expected);
            }
        }
        SplitCursor cursor{&p->items, 0, 0};
        for (;;) {
            const std::uint32_t n = splitReplay(&cursor, out + filled, chunk - filled, left);
            if (keep != nullptr)
                std::memcpy(keep + (run->size - left), out + filled, n);
            else
                *crc = crc32Update(*crc, out + filled, n);
            filled += n;
            left -= n;
            if (left == 0) return true;
            if (cursor.segment == nullptr) break;
            // The chunk is full: its last WINDOW_SIZE bytes are the history of the next.
            std::memmove(out - WINDOW_SIZE, out + filled - WINDOW_SIZE, WINDOW_SIZE);
            filled = 0;
        }
        if (p->how != SPLIT_BOUNDARY) return false;
        expected = p->end;
        letGo(p);
    }
    return false;
}

}  // namespace

// The output goes through a block of the pool, or the decoder's own window, a chunk of
// WINDOW_SIZE at a time.
static_assert(UNSQUEEZE_SLACK >= SPLIT_OUTPUT_SLACK && WINDOW_SIZE >= SPLIT_COMMAND_MAX);
bool partsRun(PartsRun* run, Unsqueezer* u, int worker, std::uint32_t* crc, std::uint8_t* keep) {
    for (int k = 1; k < run->parts; ++k) workPoolSubmitQuietly(&run->part[k].work, run->weight);
    run->queued = true;
    std::uint8_t* const area = takeBlock();
    if (area == nullptr) return replayParts(run, u, worker, u->window, WINDOW_SIZE, crc, keep);
    const bool made = replayParts(run, u, worker, area + WINDOW_SIZE,
                                  POOL_BLOCK - WINDOW_SIZE - SPLIT_OUTPUT_SLACK, crc, keep);
    giveBlock(area);
    return made;
}

void partsEnd(PartsRun* run) {
    if (run->queued)
        for (int k = 1; k < run->parts; ++k) workPoolWait(&run->part[k].work);
    for (int k = 0; k < run->parts; ++k) letGo(&run->part[k]);
    dosGateFree(run->gate);
    std::free(run);
}
