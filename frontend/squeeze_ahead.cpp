// Adding files ahead on the worker threads. The driver opens each file, decides its stored name,
// method and header as addEntry does, and queues it; a worker reads the file into memory (no
// further than its length at open, then probes for growth), takes its CRC and squeezes it with
// its own squeezer into memory, noting every progress report. In queue order the driver then
// shows the progress again, writes the header and the squeezed or stored bytes to the temporary
// archive, and prints the result line: the archive and the console get the bytes of one by one.
// A large file is parsed in segments on all the workers and joined into its stream by one of them
// at a time, while the driver writes the files before it. A file too large to be held whole is
// squeezed in segments too, through a window: the driver reads it a step at a time into room
// whose memory is given back behind the join, and the join writes its stream straight into the
// archive behind the header the driver wrote.
#include "frontend/squeeze_ahead.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "archive/add.h"
#include "archive/block_io.h"
#include "archive/codec_files.h"
#include "archive/crc32.h"
#include "archive/format.h"
#include "archive/streams.h"
#include "archive/workspace.h"
#include "codec/memory_io.h"
#include "codec/squeeze.h"
#include "codec/squeeze_split.h"
#include "console/brk.h"
#include "console/conout.h"
#include "console/dos_settings.h"
#include "console/fatal.h"
#include "console/textout.h"
#include "dos/attr.h"
#include "dos/file.h"
#include "dos/large_memory.h"
#include "dos/processors.h"
#include "dos/threads.h"
#include "frontend/options.h"
#include "frontend/settings.h"
#include "frontend/work_pool.h"

namespace {

// Bytes of files held in memory at once, each file counted twice (its bytes and its stream,
// which is given up once it is no shorter than the bytes). A larger file is added on its own,
// through a window. TUK_ADD_MEMORY (a number of bytes) sets another bound, so that tests can send
// small files through the window.
constexpr std::uint64_t ADD_BYTES_AHEAD = 64u << 20;
// The window of a file added through one: its bytes read and not yet given back (a quarter of the
// bound, at least ADD_WINDOW_MIN), past the first large page, which is kept.
constexpr std::uint64_t ADD_WINDOW_MIN = 2u << 20;
// Its memory is reused in steps of this many bytes (the host's large page): a step no segment
// reads any more (none nearer a segment's start than SEGMENT_HISTORY: what its set-up reads
// before it, with room to spare) is moved ahead, to be read into again.
constexpr std::uint32_t RELEASE_STEP = 2u << 20;
constexpr std::uint32_t SEGMENT_HISTORY = 128u << 10;
// Files queued at once, per worker (small files are written faster than they are squeezed).
constexpr int ADD_JOBS_PER_WORKER = 16;
constexpr int ADD_JOBS_MAX = 512;
// A file of at least this many bytes is squeezed in segments of about SPLIT_SEGMENT bytes, up to
// SPLIT_AHEAD_PER_WORKER per worker and SPLIT_AHEAD_EXTRA more parsed ahead of the one being
// joined: a file's segments are joined one after the other, more slowly than the workers parse
// them, so that the workers go on with the next files' segments meanwhile.
constexpr std::uint32_t SPLIT_MIN = 1u << 20;
constexpr std::uint32_t SPLIT_SEGMENT = 256u << 10;
constexpr int SPLIT_AHEAD_PER_WORKER = 2;
constexpr int SPLIT_AHEAD_EXTRA = 2;
// Segment contexts beyond one per segment job: the leads of files being joined side by side.
constexpr int SPLIT_LEADS = 2;
// A file to be squeezed in segments is read this much at a time, its segments handed out as
// their bytes come in.
constexpr std::uint32_t SPLIT_READ_STEP = 512u << 10;
// As in addEntry: blanking the name's length plus this covers either progress line.
constexpr std::uint16_t PROGRESS_EXTRA_COLUMNS = 24;

struct AddJob {
    WorkJob work;        // first: the pool hands back this address
    EntryHeader header;  // as written, but for the sizes and the CRC
    char displayName[DOS_PATH_MAX];
    DosFile* file;
    std::uint32_t length;  // at open
    bool store;            // stored without trying to squeeze
    bool split;            // squeezed in segments when it is written
    bool windowed;         // too large to hold: read through a window, its stream written at once
    SqueezeOptions options;
    std::uint64_t charged;  // bytes counted against bytesAheadLimit
    // Its split squeeze (under splitGate): segments handed to the workers, of how many; the one
    // to join next, whether a worker joins them, whether the stream is finished. The writer, its
    // block writer and joinNoMemory belong to the worker that joins.
    std::uint32_t fed, feedCount;
    std::uint32_t joinNext;
    std::uint32_t readTo;  // its bytes read so far: the segments that reach no further may be
                           // handed out
    bool readDone;         // its bytes are read
    // Through a window: its bytes below keepFrom are needed no more; the memory of
    // [spareFrom, spareTo) is to be moved ahead; readStopped: its read ended early (it shrank,
    // or its stream is given up).
    std::uint32_t keepFrom, spareFrom, spareTo;
    bool readStopped;
    bool finished;  // the join has finished its stream (totals set)
    bool joinBegun, joining, joinDone, joinNoMemory;
    Squeezer* joiner;  // its block writer, made by the first join when none was spare
    bool writerBegun;  // the writer is begun (at the first join)
    SplitWriter writer;
    // Filled by the worker.
    std::uint8_t* bytes;  // the file's bytes read
    std::uint32_t held;   // how many
    bool shrank, grew;    // the file ended before its length at open / went on past it
    bool squeezed;        // a squeeze was tried
    MemoryOutput stream;  // its stream
    SqueezeTotals totals;
    std::uint32_t crc;
    std::uint32_t* reports;  // the bytes still to squeeze at each progress report
    std::uint32_t reportCount, reportRoom;
    bool noMemory;
};

enum class Mode : std::uint8_t { UNDECIDED, SEQUENTIAL, AHEAD };
Mode mode = Mode::UNDECIDED;
Squeezer** squeezers = nullptr;  // one per worker, made at its first squeeze
int blockCapacity = 0;  // of the run's own squeezer, which every squeezer and block writer matches
int workerCount = 0;
std::atomic<bool> dropping{false};
// Guards the split squeezes (below) and, against the workers that hand out segments, the ring's
// first and count, which the driver alone changes. Its condition SPLIT_CHANGED: a file's stream
// is finished, or a join or a segment ended.
DosGate* splitGate = nullptr;
constexpr int SPLIT_CHANGED = 0;

AddJob* ring = nullptr;
int ringSize = 0;
int first = 0;
int count = 0;
std::uint64_t bytesAhead = 0;
std::uint64_t bytesAheadLimit = ADD_BYTES_AHEAD;  // or TUK_ADD_MEMORY
std::uint64_t windowBytes = 0;

bool noteReport(AddJob* job, std::uint32_t left) {
    if (job->reportCount == job->reportRoom) {
        const std::uint32_t room = job->reportRoom == 0 ? 64 : 2 * job->reportRoom;
        void* grown = std::realloc(job->reports, room * sizeof(std::uint32_t));
        if (grown == nullptr) {
            job->noMemory = true;
            return false;
        }
        job->reports = static_cast<std::uint32_t*>(grown);
        job->reportRoom = room;
    }
    job->reports[job->reportCount++] = left;
    return true;
}

// Notes a progress report of a squeeze; a file added through a window hands it to the driver,
// which shows it while the squeeze goes on (woken at the end of each segment's join rather than
// for every report).
bool noteProgress(void* user, std::uint32_t left, std::uint32_t) {
    AddJob* job = static_cast<AddJob*>(user);
    if (!job->windowed) return noteReport(job, left) && !breakPending() && !dropping;
    dosGateLock(splitGate);
    const bool noted = noteReport(job, left);
    const bool stop = job->readStopped;
    dosGateUnlock(splitGate);
    return noted && !stop && !breakPending() && !dropping;
}

// The contexts of the workers' squeezers, the joins' block writers and the segments, carved out
// of large blocks in large pages: a context is filled as soon as it is made, and fresh memory in
// small pages would cost a page fault for every 4 KB of it. Each piece is kept for the run; one
// given back is handed out again for a piece of its size. Before each piece a header notes its
// size and, while it is spare, the next spare piece.
constexpr std::size_t CONTEXT_BLOCK = std::size_t{8} << 20;
constexpr std::size_t CONTEXT_HEADER = 64;  // also the alignment of the pieces
struct ContextPiece {
    std::size_t bytes;
    ContextPiece* nextSpare;
};
static_assert(sizeof(ContextPiece) <= CONTEXT_HEADER);
DosGate* contextGate = nullptr;
ContextPiece* spareContextPieces = nullptr;
std::uint8_t* contextCarved = nullptr;  // the rest of the newest block
std::size_t contextLeft = 0;

void* takeContextPiece(std::size_t bytes) {
    const std::size_t rounded = (bytes + CONTEXT_HEADER - 1) & ~(CONTEXT_HEADER - 1);
    if (rounded < bytes || rounded > CONTEXT_BLOCK - CONTEXT_HEADER) return nullptr;
    dosGateLock(contextGate);
    ContextPiece* piece = nullptr;
    for (ContextPiece** p = &spareContextPieces; *p != nullptr; p = &(*p)->nextSpare) {
        if ((*p)->bytes == rounded) {
            piece = *p;
            *p = piece->nextSpare;
            break;
        }
    }
    if (piece == nullptr) {
        if (contextLeft < CONTEXT_HEADER + rounded) {
            // The rest of the block is left unused; untouched, it takes no memory past its large
            // page.
            contextCarved = static_cast<std::uint8_t*>(dosLargeAllocate(CONTEXT_BLOCK));
            contextLeft = contextCarved != nullptr ? CONTEXT_BLOCK : 0;
        }
        if (contextLeft >= CONTEXT_HEADER + rounded) {
            piece = reinterpret_cast<ContextPiece*>(contextCarved);
            piece->bytes = rounded;
            contextCarved += CONTEXT_HEADER + rounded;
            contextLeft -= CONTEXT_HEADER + rounded;
        }
    }
    dosGateUnlock(contextGate);
    return piece != nullptr ? reinterpret_cast<std::uint8_t*>(piece) + CONTEXT_HEADER : nullptr;
}

void giveContextPiece(void* block) {
    ContextPiece* piece =
        reinterpret_cast<ContextPiece*>(static_cast<std::uint8_t*>(block) - CONTEXT_HEADER);
    dosGateLock(contextGate);
    piece->nextSpare = spareContextPieces;
    spareContextPieces = piece;
    dosGateUnlock(contextGate);
}

constexpr SqueezerMemory CONTEXT_MEMORY{takeContextPiece, giveContextPiece};

// A squeezer (or a join's block writer) that codes exactly as the run's own squeezer does, with
// the same block capacity; nullptr when memory is short.
Squeezer* makeSqueezer() {
    Squeezer* made = squeezerCreate(blockCapacity, &CONTEXT_MEMORY);
    if (made != nullptr && squeezerBlockCapacity(made) != blockCapacity) {
        squeezerFree(made);
        made = nullptr;
    }
    return made;
}

void feedSegments();

// On a worker: reads a file to be squeezed in segments a step at a time, handing out the
// segments whose bytes are in. Segments handed out before the file turns out to have shrunk are
// parsed and joined as the others (its stream is then given up for the store): what it did not
// hold reads as zeros.
void readInSteps(AddJob* job) {
    while (job->held < job->length && !dropping) {
        const std::uint32_t left = job->length - job->held;
        const std::uint32_t step = left < SPLIT_READ_STEP ? left : SPLIT_READ_STEP;
        const std::uint32_t got = dosRead(job->file, job->bytes + job->held, step);
        job->held += got;
        if (got < step) break;
        dosGateLock(splitGate);
        job->readTo = job->held;
        feedSegments();
        dosGateUnlock(splitGate);
    }
    if (job->held < job->length) std::memset(job->bytes + job->held, 0, job->length - job->held);
}

// On a worker: reads the file within its length at open, notes whether it changed, and
// squeezes its bytes unless it is to be stored.
void readAndSqueeze(AddJob* job, int worker) {
    job->held = 0;
    job->shrank = job->grew = job->squeezed = job->noMemory = false;
    job->stream = MemoryOutput{nullptr, 0, 0, 0};
    job->reportCount = 0;
    job->crc = 0;
    job->bytes = static_cast<std::uint8_t*>(dosLargeAllocate(job->length));
    if (job->bytes == nullptr) {
        job->noMemory = true;
        return;
    }
    if (dropping) return;
    if (job->split) {
        readInSteps(job);
    } else {
        job->held = dosRead(job->file, job->bytes, job->length);
    }
    job->shrank = job->held < job->length;
    job->grew = !job->shrank && fileGoesOn(job->file);
    job->crc = crc32Update(0, job->bytes, job->held);
    // A file that shrank is stored from what it holds, as addEntry does.
    if (job->store || job->shrank || job->split || dropping) return;

    job->squeezed = true;
    job->stream.data = static_cast<std::uint8_t*>(dosLargeAllocate(job->length + 4096u));
    if (job->stream.data == nullptr) {
        job->noMemory = true;
        return;
    }
    job->stream.capacity = job->length + 4096u;
    // Made at the worker's first squeeze.
    if (squeezers[worker] == nullptr) squeezers[worker] = makeSqueezer();
    if (squeezers[worker] == nullptr) {
        job->noMemory = true;
        return;
    }
    MemoryInput input{job->bytes, job->held, 0};
    const CodecReader reader = memoryReader(&input);
    const CodecWriter writer = memoryWriter(&job->stream);
    const CodecProgress progress{noteProgress, job};
    squeezeStream(squeezers[worker], &job->options, job->length, &reader, &writer, &progress,
                  &job->totals);
}

void runAdd(WorkJob* work, int worker) {
    AddJob* job = reinterpret_cast<AddJob*>(work);
    readAndSqueeze(job, worker);
    if (!job->split) return;
    dosGateLock(splitGate);
    job->readDone = true;
    feedSegments();
    dosGateUnlock(splitGate);
}

// One segment of a file squeezed in segments, parsed on a worker.
struct SegmentJob {
    WorkJob work;  // first: the pool hands back this address
    SplitSegment* segment;
    AddJob* file;
    std::uint32_t k;  // its place in the file
    SplitBounds bounds;
    bool busy;    // handed out, and not yet taken by its file's join (a segment of nullptr: the
                  // worker makes the context)
    bool ready;   // its parse has ended
    bool parsed;  // false when memory ran short
};

// The segments' items, in chunks handed round among all segments: only the segments parsed and
// not yet joined hold items, so that far less memory is ever filled than one block per segment
// would need (fresh memory is costly: it is filled a page fault at a time). The chunks are carved
// out of large blocks in large pages and kept for the run.
constexpr std::size_t CHUNK_BLOCK = std::size_t{2} << 20;
DosGate* chunkGate = nullptr;
void* freeChunks = nullptr;      // a list through each chunk's first word
std::uint8_t* carved = nullptr;  // the rest of the newest block
std::size_t carvedLeft = 0;

void* takeChunk(std::size_t) {
    dosGateLock(chunkGate);
    void* chunk = freeChunks;
    if (chunk != nullptr) {
        std::memcpy(&freeChunks, chunk, sizeof freeChunks);
    } else {
        if (carvedLeft == 0) {
            carved = static_cast<std::uint8_t*>(dosLargeAllocate(CHUNK_BLOCK));
            carvedLeft = carved != nullptr ? CHUNK_BLOCK : 0;
        }
        if (carvedLeft != 0) {
            chunk = carved;
            carved += SPLIT_CHUNK_BYTES;
            carvedLeft -= SPLIT_CHUNK_BYTES;
        }
    }
    dosGateUnlock(chunkGate);
    return chunk;
}

void giveChunk(void* chunk) {
    dosGateLock(chunkGate);
    std::memcpy(chunk, &freeChunks, sizeof freeChunks);
    freeChunks = chunk;
    dosGateUnlock(chunkGate);
}

constexpr SplitMemory SEGMENT_MEMORY{takeChunk, giveChunk};
static_assert(CHUNK_BLOCK % SPLIT_CHUNK_BYTES == 0);

// Everything below, and the files' fields of their split squeeze, is shared by the driver and
// the workers under splitGate. A file's segments are handed out in order, those of the files
// before it first as far as nextToFeed lets them go ahead. Its join runs on whichever worker
// finishes the segment that is to be joined next (never waiting for one), one worker at a time, so
// that the driver only writes finished streams.
SegmentJob* segmentJobs = nullptr;  // SPLIT_AHEAD_PER_WORKER per worker + SPLIT_AHEAD_EXTRA
int segmentJobCount = 0;
int fileAhead = 0;  // segments of one file handed out and not yet joined, at most
int segmentsBusy = 0;
SplitSegment** spareSegments = nullptr;  // the contexts not in use
int spareCount = 0;
int segmentContexts = 0;  // the most there are: the jobs' and a lead for each file being joined
int contextsMade = 0;     // contexts handed out to be made, or made
Squeezer** spareJoiners = nullptr;  // the block writers of joins not in use
int spareJoinerCount = 0;
int joinersMade = 0;
int joinsRunning = 0;
bool segmentsBroken = false;  // memory for the contexts ran short

// The segment jobs and the lists of spare contexts and block writers, made at the first large
// file; the contexts and block writers are made by the workers as they are needed. False when
// memory is short.
bool segmentsReady() {
    if (segmentJobCount != 0) return true;
    if (segmentsBroken) return false;
    segmentsBroken = true;
    const int jobs = SPLIT_AHEAD_PER_WORKER * workerCount + SPLIT_AHEAD_EXTRA;
    const int contexts = jobs + SPLIT_LEADS;
    segmentJobs =
        static_cast<SegmentJob*>(std::calloc(static_cast<std::size_t>(jobs), sizeof(SegmentJob)));
    spareSegments = static_cast<SplitSegment**>(
        std::calloc(static_cast<std::size_t>(contexts), sizeof(SplitSegment*)));
    spareJoiners =
        static_cast<Squeezer**>(std::calloc(static_cast<std::size_t>(contexts), sizeof(Squeezer*)));
    if (segmentJobs == nullptr || spareSegments == nullptr || spareJoiners == nullptr) return false;
    segmentContexts = contexts;
    segmentJobCount = jobs;
    fileAhead = jobs / 2 + 1;
    segmentsBroken = false;
    return true;
}

// Begins the join of a file to be squeezed in segments: its stream's memory and a block writer
// (a spare one, or one for its first join to make). Returns false, with nothing begun, when
// every block writer that may be made is in use (one is given back when a join ends); a file
// whose memory ran short is marked so, its join ended unbegun.
bool beginJoin(AddJob& job) {
    const bool ready = segmentsReady();
    if (ready && spareJoinerCount == 0 && joinersMade == segmentContexts) return false;
    if (ready && !job.windowed)
        job.stream.data = static_cast<std::uint8_t*>(dosLargeAllocate(job.length + 4096u));
    job.joinBegun = true;
    if (!ready || (!job.windowed && job.stream.data == nullptr)) {
        job.feedCount = 0;
        job.joinNoMemory = true;
        job.joinDone = true;
        dosGateSignal(splitGate, SPLIT_CHANGED, true);
        return true;
    }
    job.stream.capacity = job.length + 4096u;
    job.squeezed = true;
    if (spareJoinerCount > 0)
        job.joiner = spareJoiners[--spareJoinerCount];
    else
        ++joinersMade;
    return true;
}

// At a file's first join, on its worker: makes its block writer if it has none and begins its
// stream, with the first progress report. False when memory is short.
bool beginWriter(AddJob& job) {
    if (job.joiner == nullptr) job.joiner = makeSqueezer();
    if (job.joiner == nullptr) return false;
    // Through a window the stream goes to the archive, where the driver waits with the header
    // written; its write errors stay in the archive's stream, checked when it is closed.
    const CodecWriter writer = job.windowed ? dosFileWriter(outArchive) : memoryWriter(&job.stream);
    const CodecProgress progress{noteProgress, &job};
    splitWriteBegin(&job.writer, job.joiner, &job.options, job.length, &writer, &progress);
    job.writerBegun = true;
    return true;
}

// The queued file whose next segment is handed out next: the first one, in queue order, that has
// segments left to hand out and fewer than fileAhead of them handed out and not yet joined (a
// file's join is slower than the workers' parses: the segments of the files after it are parsed
// meanwhile; a file through a window is added alone and may take them all). nullptr when there is
// none, or when the next large file's bytes are still being read (the files behind it wait for
// it).
AddJob* nextToFeed() {
    for (int i = 0; i < count; ++i) {
        AddJob& job = ring[(first + i) % ringSize];
        if (!job.split || job.fed == job.feedCount) continue;
        if (!job.readDone && job.readTo < splitSegmentReach(job.length, SPLIT_SEGMENT, job.fed))
            return nullptr;
        if (job.readDone && (job.shrank || job.noMemory) && job.fed == 0) {
            job.feedCount = 0;  // it is stored (or ends the run) without segments
            continue;
        }
        if (job.joinBegun && !job.windowed &&
            job.fed - job.joinNext >= static_cast<std::uint32_t>(fileAhead))
            continue;
        return &job;
    }
    return nullptr;
}

void runSegment(WorkJob* work, int worker);

// With splitGate locked: hands segments to the workers while jobs and contexts are free, those of
// the oldest file with segments left first, so that no worker waits for the driver to finish a
// file. Only the files' own bytes are parsed: nothing more is held.
void feedSegments() {
    while (!dropping) {
        AddJob* job = nextToFeed();
        if (job == nullptr) return;
        if (!job->joinBegun) {
            if (!beginJoin(*job)) return;
            if (job->joinDone) continue;
        }
        if (segmentsBusy == segmentJobCount) return;
        if (spareCount == 0 && contextsMade == segmentContexts) return;
        SegmentJob* g = segmentJobs;
        while (g->busy) ++g;
        if (spareCount > 0) {
            g->segment = spareSegments[--spareCount];
        } else {
            g->segment = nullptr;
            ++contextsMade;
        }
        g->file = job;
        g->k = job->fed;
        g->bounds = splitSegmentBounds(job->length, SPLIT_SEGMENT, job->fed);
        g->busy = true;
        g->ready = false;
        g->work.run = runSegment;
        ++segmentsBusy;
        ++job->fed;
        workPoolHandOver(&g->work);
    }
}

// With splitGate locked: the file's segment to be joined next, if its parse has ended.
SegmentJob* readySegment(const AddJob& job) {
    for (int i = 0; i < segmentJobCount; ++i) {
        SegmentJob& g = segmentJobs[i];
        if (g.busy && g.ready && g.file == &job && g.k == job.joinNext) return &g;
    }
    return nullptr;
}

// With splitGate locked, for a file read through a window, after a join: hands the driver the
// memory of its bytes that no segment reads any more (those before the next segment to be joined,
// but for its history), and wakes it to read on and show the join's progress.
void releaseBehind(AddJob& job) {
    dosGateSignal(splitGate, SPLIT_CHANGED, true);
    if (job.joinNext >= job.feedCount) return;
    const std::uint32_t start = splitSegmentBounds(job.length, SPLIT_SEGMENT, job.joinNext).start;
    if (start <= job.keepFrom + SEGMENT_HISTORY) return;
    job.keepFrom = start - SEGMENT_HISTORY;
    const std::uint32_t to = job.keepFrom / RELEASE_STEP * RELEASE_STEP;
    if (to > job.spareTo) job.spareTo = to;
}

// With splitGate locked and the file's join taken by this worker: joins its segments in order while
// the next one is parsed, through the file's own block writer, into its stream; after the last
// one finishes the stream. The lock is let go while a segment is joined.
void joinReady(AddJob& job) {
    for (;;) {
        if (job.joinNext == job.feedCount) {
            // Every segment handed out is joined: the stream is finished (or, after a break,
            // dropped unfinished).
            SplitSegment* held = job.writerBegun ? job.writer.lead : nullptr;
            if (job.writerBegun && !dropping && !job.joinNoMemory && !job.readStopped) {
                dosGateUnlock(splitGate);
                if (splitWriteFinish(&job.writer, &job.totals, &held) == CODEC_NO_MEMORY)
                    job.joinNoMemory = true;
                dosGateLock(splitGate);
                job.finished = true;
            }
            if (held != nullptr) spareSegments[spareCount++] = held;
            if (job.joiner != nullptr) spareJoiners[spareJoinerCount++] = job.joiner;
            job.joiner = nullptr;
            job.joinDone = true;
            break;
        }
        SegmentJob* g = readySegment(job);
        if (g == nullptr) break;
        SplitSegment* released = g->segment;
        const bool parsed = g->parsed;
        g->busy = false;
        --segmentsBusy;
        ++job.joinNext;
        if (!parsed) job.joinNoMemory = true;
        if (!job.joinNoMemory && !dropping) {
            dosGateUnlock(splitGate);
            if (!job.writerBegun && !beginWriter(job)) job.joinNoMemory = true;
            if (job.writerBegun && !splitWriteDone(&job.writer))
                released = splitWriteJoin(&job.writer, released);
            dosGateLock(splitGate);
        }
        if (released != nullptr) spareSegments[spareCount++] = released;
        // The rest of a stream that is given up or stopped is not needed.
        if (job.joinNoMemory || dropping || splitWriteDone(&job.writer)) job.feedCount = job.fed;
        if (job.windowed) releaseBehind(job);
        feedSegments();
    }
    job.joining = false;
    --joinsRunning;
    dosGateSignal(splitGate, SPLIT_CHANGED, true);
    feedSegments();
}

// On a worker: parses one segment; when it is the next of its file to be joined and no worker
// joins that file, joins it and the parsed ones after it.
void runSegment(WorkJob* work, int) {
    SegmentJob* g = reinterpret_cast<SegmentJob*>(work);
    if (g->segment == nullptr) g->segment = splitSegmentCreate(&SEGMENT_MEMORY, &CONTEXT_MEMORY);
    const bool parsed =
        g->segment != nullptr && splitSegmentParse(g->segment, &g->file->options, g->file->bytes,
                                                   g->file->length, g->bounds);
    dosGateLock(splitGate);
    g->parsed = parsed;
    g->ready = true;
    AddJob& job = *g->file;
    if (!job.joining && job.joinNext == g->k) {
        job.joining = true;
        ++joinsRunning;
        joinReady(job);
    }
    dosGateUnlock(splitGate);
}

// Lets go of the oldest queued add, whose segments are all joined.
void releaseOldest() {
    AddJob& job = ring[first];
    if (job.windowed)
        dosLargeUnreserve(job.bytes, job.length);
    else
        dosLargeFree(job.bytes);
    job.bytes = nullptr;
    memoryOutputFree(&job.stream);
    bytesAhead -= job.charged;
    dosGateLock(splitGate);
    first = (first + 1) % ringSize;
    --count;
    dosGateUnlock(splitGate);
}

// Writes the oldest queued add as addEntry would have: the progress of its squeeze, the store
// that replaced it, the entry and the result line.
void writeOldest() {
    AddJob& job = ring[first];
    workPoolWait(&job.work);
    if (job.split) {
        // A file that shrank or found no memory waits only for the segments handed out before.
        dosGateLock(splitGate);
        const bool whole = !job.shrank && !job.noMemory;
        while (!job.joinDone && (whole || job.joinBegun)) dosGateWait(splitGate, SPLIT_CHANGED);
        if (whole) job.noMemory = job.joinNoMemory;
        dosGateUnlock(splitGate);
    }
    if (job.noMemory) fatalError("Out of memory", nullptr, EXIT_MEMORY);
    const EntryHeader kept = currentEntry;
    const char* name = job.displayName;
    const std::uint16_t clearWidth =
        static_cast<std::uint16_t>(std::strlen(name) + PROGRESS_EXTRA_COLUMNS);
    // The countdown of a squeeze that is already done goes out in as few writes as the console's
    // buffer allows.
    conHoldProgress(true);
    conPuts("\r   % left to squeeze of ");
    conPuts(name);

    currentEntry = job.header;
    const std::uint8_t* data = job.bytes;
    std::uint32_t packed = job.held;
    bool store = job.store || job.shrank;
    if (job.squeezed && !job.shrank) {
        for (std::uint32_t i = 0; i < job.reportCount; ++i) showPercent(job.reports[i], job.length);
        reportLengthCuts(job.totals.lengthCuts);
        store = job.totals.stored;
        if (!store) {
            data = job.stream.data;
            packed = job.totals.packedBytes;
        }
    }
    if (store) {
        currentEntry.method = METHOD_STORED;
        conClearLine(clearWidth);
        conPuts("   % left storing of ");
        conPuts(name);
        for (std::uint32_t done = 0;;) {
            showPercent(done < job.length ? job.length - done : 0, job.length);
            const std::uint32_t n = job.held - done < COPY_CHUNK ? job.held - done : COPY_CHUNK;
            if (n == 0) break;
            done += n;
        }
    }
    conHoldProgress(false);
    const bool changed = !breakPending() && (job.shrank || job.grew);
    if (dosError(job.file)) fatalError("Can't read", name, EXIT_READ);
    dosClose(job.file);
    job.file = nullptr;

    plainBytes = store ? job.held : job.totals.plainBytes;
    packedBytes = packed;
    currentEntry.originalSize = plainBytes;
    currentEntry.compressedSize = packed;
    currentEntry.crc = job.crc;
    writeEntryHeader();
    if (store) {
        // Stored bytes go out as storeData writes them: a short write ends the run at once.
        for (std::uint32_t done = 0; done < packed;) {
            const std::uint32_t n = packed - done < COPY_CHUNK ? packed - done : COPY_CHUNK;
            std::uint32_t crc = 0;
            if (writeCounted(data + done, n, outArchive, &crc) < n)
                fatalError("Can't write", "temp arcfile", EXIT_WRITE_TEMP);
            done += n;
        }
    } else {
        // A squeezed stream's write errors stay in the stream, checked when it is closed.
        dosWrite(outArchive, data, packed);
    }

    showAddResult(name, clearWidth, changed, (settings.flags & FLAG_TERSE) != 0);
    currentEntry = kept;
    releaseOldest();
}

// After a break: the queued adds are let go unwritten, once no segment of theirs is parsed or
// joined.
void dropQueued() {
    dosGateLock(splitGate);
    dropping = true;
    while (segmentsBusy != 0 || joinsRunning != 0) dosGateWait(splitGate, SPLIT_CHANGED);
    for (int i = 0; i < count; ++i) {
        AddJob& job = ring[(first + i) % ringSize];
        if (!job.joinBegun || job.joinDone) continue;
        if (job.writerBegun && job.writer.lead != nullptr)
            spareSegments[spareCount++] = job.writer.lead;
        if (job.joiner != nullptr) spareJoiners[spareJoinerCount++] = job.joiner;
        job.joiner = nullptr;
    }
    dosGateUnlock(splitGate);
    while (count != 0) {
        workPoolWait(&ring[first].work);
        dosClose(ring[first].file);
        releaseOldest();
    }
    dropping = false;
}

// The workers. Each makes its squeezer at its first squeeze, and each join its block writer, to
// code exactly as the run's own squeezer does (the same block capacity).
bool startWorkers() {
    const int wanted = workThreadsWanted();
    if (wanted <= 1) return false;
    const int workers = workPoolStart(wanted);
    if (workers < 1) return false;
    workerCount = workers;
    splitGate = dosGateNew();
    chunkGate = dosGateNew();
    contextGate = dosGateNew();
    if (splitGate == nullptr || chunkGate == nullptr || contextGate == nullptr) return false;
    blockCapacity = squeezerBlockCapacity(runSqueezer());
    const char* bound = dosEnvironment("TUK_ADD_MEMORY");
    if (bound != nullptr) {
        char* end = nullptr;
        const unsigned long long bytes = std::strtoull(bound, &end, 10);
        if (end != bound && *end == '\0' && bytes != 0) bytesAheadLimit = bytes;
    }
    windowBytes = bytesAheadLimit / 4 < ADD_WINDOW_MIN ? ADD_WINDOW_MIN : bytesAheadLimit / 4;
    squeezers =
        static_cast<Squeezer**>(std::calloc(static_cast<std::size_t>(workers), sizeof(Squeezer*)));
    ringSize = workers * ADD_JOBS_PER_WORKER;
    if (ringSize > ADD_JOBS_MAX) ringSize = ADD_JOBS_MAX;
    ring = static_cast<AddJob*>(std::calloc(static_cast<std::size_t>(ringSize), sizeof(AddJob)));
    return squeezers != nullptr && ring != nullptr;
}

bool addsAhead() {
    if (mode == Mode::UNDECIDED) mode = startWorkers() ? Mode::AHEAD : Mode::SEQUENTIAL;
    return mode == Mode::AHEAD;
}

// With splitGate locked: ends the read of a file through a window before its end (it shrank, the
// stream was given up, or a break came). No more segments are handed out, and the join is ended
// unfinished if no worker would end it.
void stopReading(AddJob& job) {
    job.readStopped = true;
    job.readDone = true;
    job.feedCount = job.fed;
    if (job.joinBegun && !job.joining && !job.joinDone && job.joinNext == job.feedCount) {
        job.joining = true;
        ++joinsRunning;
        joinReady(job);
    }
}

// With splitGate locked: reads the next step of a file through a window, if the window has room,
// and hands out the segments whose bytes are in. False when there was no room.
bool readStep(AddJob& job) {
    const std::uint32_t left = job.length - job.held;
    const std::uint32_t step = left < SPLIT_READ_STEP ? left : SPLIT_READ_STEP;
    if (job.held + static_cast<std::uint64_t>(step) > job.keepFrom + windowBytes) return false;
    std::uint8_t* const to = job.bytes + job.held;
    // A new large page of the window takes the memory of one read before, if there is one.
    const bool move = job.held % RELEASE_STEP == 0 && job.spareTo - job.spareFrom >= RELEASE_STEP;
    const std::uint32_t spare = job.spareFrom;
    if (move) job.spareFrom += RELEASE_STEP;
    dosGateUnlock(splitGate);
    if (move && !dosLargeMove(job.bytes, spare, job.held, RELEASE_STEP))
        dosLargeRelease(job.bytes, spare, spare + RELEASE_STEP);
    const std::uint32_t got = dosRead(job.file, to, step);
    job.crc = crc32Update(job.crc, to, got);
    const bool grew = got == left && fileGoesOn(job.file);
    dosGateLock(splitGate);
    job.held += got;
    job.readTo = job.held;
    job.grew = grew;
    if (got < step) {
        job.shrank = true;
        stopReading(job);
        return true;
    }
    if (job.held == job.length) job.readDone = true;
    feedSegments();
    return true;
}

// Adds a file too large to hold (the queue is empty) as addEntry does, through a window: the
// header goes out, the driver reads the file a step at a time while the workers parse its
// segments and join them straight into the archive, and shows the progress of the join as it
// comes; then the header is written again with the sizes and the CRC. A file whose stream does
// not pay, or that shrank, is stored from its start again.
void addThroughWindow(AddJob& job) {
    const EntryHeader kept = currentEntry;
    const char* name = job.displayName;
    const std::uint16_t clearWidth =
        static_cast<std::uint16_t>(std::strlen(name) + PROGRESS_EXTRA_COLUMNS);
    conPuts("\r   % left to squeeze of ");
    conPuts(name);
    currentEntry = job.header;
    const std::int64_t headerPos = dosTell(outArchive);
    writeEntryHeader();
    const std::int64_t dataPos = dosTell(outArchive);

    // The reports of the join, taken out of the job's list into this one and shown.
    std::uint32_t* shown = nullptr;
    std::uint32_t shownRoom = 0;
    dosGateLock(splitGate);
    for (;;) {
        if (job.reportCount != 0) {
            const std::uint32_t n = job.reportCount;
            std::uint32_t* taken = job.reports;
            const std::uint32_t takenRoom = job.reportRoom;
            job.reports = shown;
            job.reportRoom = shownRoom;
            job.reportCount = 0;
            shown = taken;
            shownRoom = takenRoom;
            dosGateUnlock(splitGate);
            // In one write, but for what the console's buffer cannot hold.
            conHoldProgress(true);
            for (std::uint32_t i = 0; i < n; ++i) showPercent(shown[i], job.length);
            conHoldProgress(false);
            conFlush();
            dosGateLock(splitGate);
            continue;
        }
        if (!job.readDone) {
            // A stream given up needs no more of the file.
            if (breakPending() || job.joinDone) {
                stopReading(job);
                continue;
            }
            if (readStep(job)) continue;
        }
        if (job.joinDone || (job.readDone && !job.joinBegun)) break;
        dosGateWait(splitGate, SPLIT_CHANGED);
    }
    dosGateUnlock(splitGate);
    std::free(shown);

    if (breakPending()) {
        // The run ends without the archive: the entry is dropped, as the queued ones are.
        dosClose(job.file);
        job.file = nullptr;
        currentEntry = kept;
        releaseOldest();
        return;
    }
    if (job.noMemory || job.joinNoMemory) fatalError("Out of memory", nullptr, EXIT_MEMORY);
    if (job.finished) reportLengthCuts(job.totals.lengthCuts);
    const bool store = job.shrank || !job.finished || job.totals.stored;
    std::uint32_t crc = job.crc;
    bool changed = job.grew;
    if (store) {
        currentEntry.method = METHOD_STORED;
        conClearLine(clearWidth);
        conPuts("   % left storing of ");
        conPuts(name);
        if (!dosSeek(outArchive, dataPos, DOS_SEEK_SET))
            fatalError("Can't write", "temp arcfile", EXIT_WRITE_TEMP);
        bool shrank, grew;
        crc = storeFromStart(job.file, job.length, &shrank, &grew);
        changed = job.shrank || shrank || grew;
    } else {
        plainBytes = job.totals.plainBytes;
        packedBytes = job.totals.packedBytes;
    }
    changed = changed && !breakPending();
    if (dosError(job.file)) fatalError("Can't read", name, EXIT_READ);
    dosClose(job.file);
    job.file = nullptr;

    rewriteEntryHeader(headerPos, dataPos, crc);
    showAddResult(name, clearWidth, changed, (settings.flags & FLAG_TERSE) != 0);
    currentEntry = kept;
    releaseOldest();
}

// Opens the file named by currentEntry.name and queues it, or adds it through a window when it is
// too large to hold. False when it is to be added at once instead (it could not be opened or
// stored, it is too large to hold and cannot go through a window, or a break came while room was
// made): the file is closed again and nothing was changed.
bool queueCurrent(const AddOptions* options, int replacing) {
    const EntryHeader& e = currentEntry;
    DosFileFacts facts;
    DosFile* f = dosOpenDescribed(e.name, &facts);
    if (f == nullptr) return false;
    const std::int64_t length = facts.length;
    char stored[DOS_PATH_MAX];
    storedNameOf(e.name, options->pathMode, stored);
    const std::size_t storedLength = std::strlen(stored);
    if (entryRefusal(stored, length) != nullptr) {
        dosClose(f);
        return false;
    }
    char shown[DOS_PATH_MAX];
    std::strcpy(shown, e.name);
    upcaseName(shown);
    const bool store =
        hasCopyExtension(shown, options->copyExtensions) || options->method == METHOD_STORED;
    const bool split = !store && workerCount > 1 && length >= SPLIT_MIN;
    // Too large to hold: through a window, when it is squeezed in segments (or added at once).
    const bool windowed = 2 * static_cast<std::uint64_t>(length) > bytesAheadLimit;
    void* room = nullptr;
    if (windowed) {
        if (split) room = dosLargeReserve(static_cast<std::size_t>(length));
        if (room == nullptr) {
            dosClose(f);
            return false;
        }
    }
    const std::uint64_t charged = windowed ? 0 : 2 * static_cast<std::uint64_t>(length);
    while (count == ringSize || bytesAhead + charged > bytesAheadLimit ||
           (windowed && count != 0)) {
        writeOldest();
        if (breakPending()) {
            if (room != nullptr) dosLargeUnreserve(room, static_cast<std::size_t>(length));
            dosClose(f);
            return false;
        }
    }
    AddJob& slot = ring[(first + count) % ringSize];
    std::strcpy(slot.displayName, shown);
    if (replacing == 1) skipBytes(e.compressedSize);

    EntryHeader& h = slot.header;
    h.method = static_cast<std::uint8_t>(options->method);
    h.time = facts.time;
    h.date = facts.date;
    h.attributes = facts.attributes;
    h.compressedSize = h.originalSize = h.crc = 0;
    std::memcpy(h.name, stored, storedLength + 1);
    h.headerLength = static_cast<std::uint8_t>(FIXED_HEADER_SIZE + storedLength);

    slot.file = f;
    slot.length = static_cast<std::uint32_t>(length);
    slot.store = store;
    slot.split = split;
    slot.windowed = windowed;
    slot.options = SqueezeOptions{options->method, options->speed, options->textRule};
    slot.charged = charged;
    slot.work.run = runAdd;
    dosGateLock(splitGate);
    slot.fed = slot.joinNext = 0;
    slot.feedCount = slot.split ? splitSegmentCount(slot.length, SPLIT_SEGMENT) : 0;
    slot.readTo = 0;
    slot.readDone = slot.joinBegun = slot.joining = slot.joinDone = slot.joinNoMemory = false;
    slot.writerBegun = false;
    slot.joiner = nullptr;
    slot.keepFrom = 0;
    // The first large page is kept: every set-up reads the start.
    slot.spareFrom = slot.spareTo = RELEASE_STEP;
    slot.readStopped = slot.finished = false;
    ++count;
    dosGateUnlock(splitGate);
    if (windowed) {
        slot.bytes = static_cast<std::uint8_t*>(room);
        slot.held = 0;
        slot.shrank = slot.grew = slot.noMemory = false;
        slot.squeezed = true;
        slot.stream = MemoryOutput{nullptr, 0, 0, 0};
        slot.reportCount = 0;
        slot.crc = 0;
        addThroughWindow(slot);
        return true;
    }
    bytesAhead += charged;
    workPoolSubmit(&slot.work);
    return true;
}

}  // namespace

int addEntryAhead(int replacing) {
    const AddOptions options = addOptions();
    if (!addsAhead()) return addEntry(&options, replacing);
    if (!breakPending() && queueCurrent(&options, replacing)) return 1;
    finishAddsAhead();
    if (breakPending()) return 1;  // the run ends without the archive: nothing more is added
    return addEntry(&options, replacing);
}

void finishAddsAhead() {
    if (mode != Mode::AHEAD) return;  // nothing is queued
    while (count != 0 && !breakPending()) writeOldest();
    dropQueued();
}
