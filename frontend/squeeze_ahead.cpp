// Adding files ahead on the worker threads. The driver opens each file, decides its stored name,
// method and header as addEntry does, and queues it; a worker reads the file into memory (no
// further than its length at open, then probes for growth), takes its CRC and squeezes it with
// its own squeezer into memory, noting every progress report. In queue order the driver then
// shows the progress again, writes the header and the squeezed or stored bytes to the temporary
// archive, and prints the result line: the archive and the console get the bytes of one by one.
// A large file is squeezed in segments on all the workers while it is written.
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
#include "frontend/options.h"
#include "frontend/settings.h"
#include "frontend/work_pool.h"

namespace {

// Bytes of files held in memory at once, each file counted twice (its bytes and its stream,
// which is given up once it is no shorter than the bytes). A larger file is added on its own.
constexpr std::uint64_t ADD_BYTES_AHEAD = 64u << 20;
// Files queued at once, per worker (small files are written faster than they are squeezed).
constexpr int ADD_JOBS_PER_WORKER = 16;
constexpr int ADD_JOBS_MAX = 512;
// A file of at least this many bytes is squeezed in segments of about SPLIT_SEGMENT bytes, up to
// SPLIT_AHEAD_EXTRA more of them than there are workers parsed ahead of the one being written.
constexpr std::uint32_t SPLIT_MIN = 1u << 20;
constexpr std::uint32_t SPLIT_SEGMENT = 256u << 10;
constexpr int SPLIT_AHEAD_EXTRA = 2;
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
    SqueezeOptions options;
    std::uint64_t charged;         // bytes counted against ADD_BYTES_AHEAD
    std::uint32_t fed, feedCount;  // its segments handed to the workers, of how many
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
Squeezer** squeezers = nullptr;  // one per worker
int workerCount = 0;
std::atomic<bool> dropping{false};

AddJob* ring = nullptr;
int ringSize = 0;
int first = 0;
int count = 0;
std::uint64_t bytesAhead = 0;

bool noteProgress(void* user, std::uint32_t left, std::uint32_t) {
    AddJob* job = static_cast<AddJob*>(user);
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
    return breakCount == 0 && !dropping;
}

// On a worker: reads the file within its length at open, notes whether it changed, and
// squeezes its bytes unless it is to be stored.
void runAdd(WorkJob* work, int worker) {
    AddJob* job = reinterpret_cast<AddJob*>(work);
    job->held = 0;
    job->shrank = job->grew = job->squeezed = job->noMemory = false;
    job->stream = MemoryOutput{nullptr, 0, 0, 0};
    job->reportCount = 0;
    job->crc = 0;
    job->bytes = static_cast<std::uint8_t*>(std::malloc(job->length != 0 ? job->length : 1));
    if (job->bytes == nullptr) {
        job->noMemory = true;
        return;
    }
    if (dropping) return;
    job->held = dosRead(job->file, job->bytes, job->length);
    job->shrank = job->held < job->length;
    std::uint8_t probe;
    job->grew = !job->shrank && dosRead(job->file, &probe, 1) != 0;
    job->crc = crc32Update(0, job->bytes, job->held);
    // A file that shrank is stored from what it holds, as addEntry does.
    if (job->store || job->shrank || job->split || dropping) return;

    job->squeezed = true;
    job->stream.data = static_cast<std::uint8_t*>(std::malloc(job->length + 4096u));
    if (job->stream.data == nullptr) {
        job->noMemory = true;
        return;
    }
    job->stream.capacity = job->length + 4096u;
    MemoryInput input{job->bytes, job->held, 0};
    const CodecReader reader = memoryReader(&input);
    const CodecWriter writer = memoryWriter(&job->stream);
    const CodecProgress progress{noteProgress, job};
    squeezeStream(squeezers[worker], &job->options, job->length, &reader, &writer, &progress,
                  &job->totals);
}

// One segment of a file squeezed in segments, parsed on a worker.
struct SegmentJob {
    WorkJob work;  // first: the pool hands back this address
    SplitSegment* segment;
    const AddJob* file;
    SplitBounds bounds;
    bool parsed;  // false when memory ran short
};

// The segments handed to the workers and not yet joined, oldest first, in the order of their
// files in the queue and of their place in the file: segmentJobs[segmentHead] and the
// segmentsOut - 1 after it (round the ring).
SegmentJob* segmentJobs = nullptr;       // workers + SPLIT_AHEAD_EXTRA
SplitSegment** spareSegments = nullptr;  // the contexts not in use: one more than the jobs
int segmentJobCount = 0;
int spareCount = 0;
int segmentHead = 0;
int segmentsOut = 0;

void runSegment(WorkJob* work, int) {
    SegmentJob* job = reinterpret_cast<SegmentJob*>(work);
    job->parsed = splitSegmentParse(job->segment, &job->file->options, job->file->bytes,
                                    job->file->length, job->bounds);
}

// The segment jobs and their contexts, made at the first large file. False when memory is short.
bool segmentsReady() {
    if (segmentJobs != nullptr) return true;
    const int jobs = workerCount + SPLIT_AHEAD_EXTRA;
    segmentJobs =
        static_cast<SegmentJob*>(std::calloc(static_cast<std::size_t>(jobs), sizeof(SegmentJob)));
    spareSegments = static_cast<SplitSegment**>(
        std::calloc(static_cast<std::size_t>(jobs + 1), sizeof(SplitSegment*)));
    if (segmentJobs == nullptr || spareSegments == nullptr) return false;
    for (spareCount = 0; spareCount <= jobs; ++spareCount) {
        spareSegments[spareCount] = splitSegmentCreate();
        if (spareSegments[spareCount] == nullptr) return false;
    }
    segmentJobCount = jobs;
    return true;
}

// The queued file whose next segment is handed out next: the first one, in queue order, that has
// segments left to hand out. nullptr when there is none, or when the next large file's bytes are
// still being read (the files behind it wait for it, so that segments stay in order).
AddJob* nextToFeed() {
    for (int i = 0; i < count; ++i) {
        AddJob& job = ring[(first + i) % ringSize];
        if (!job.split || job.fed == job.feedCount) continue;
        if (!workPoolDone(&job.work)) return nullptr;
        if (job.shrank || job.noMemory) {
            job.feedCount = job.fed;  // it is stored (or ends the run) without segments
            continue;
        }
        return &job;
    }
    return nullptr;
}

// Hands segments to the workers while contexts are free: those of the file being written, then
// those of the files queued behind it whose bytes are read, so that no worker waits for the
// driver to finish a file. Only the files' own bytes are parsed: nothing more is held.
void feedSegments() {
    if (segmentJobCount == 0) return;
    while (segmentsOut < segmentJobCount) {
        AddJob* job = nextToFeed();
        if (job == nullptr) return;
        SegmentJob& g = segmentJobs[(segmentHead + segmentsOut) % segmentJobCount];
        g.segment = spareSegments[--spareCount];
        g.file = job;
        g.bounds = splitSegmentBounds(job->length, SPLIT_SEGMENT, job->fed);
        g.work.run = runSegment;
        workPoolSubmit(&g.work);
        ++job->fed;
        ++segmentsOut;
    }
}

// Waits for the oldest segment handed out and takes it off the list.
SegmentJob& takeSegment() {
    SegmentJob& g = segmentJobs[segmentHead];
    workPoolWait(&g.work);
    segmentHead = (segmentHead + 1) % segmentJobCount;
    --segmentsOut;
    return g;
}

// On the driver: squeezes the oldest queued file, whose bytes have been read, in segments
// parsed on the workers, and joins them through the run's own squeezer into the job's stream,
// with the same progress reports and result as a worker's squeeze of the whole file. Its
// segments may have been handed out while the file before it was written.
void squeezeInSegments(AddJob& job) {
    if (!segmentsReady()) fatalError("Out of memory", nullptr, EXIT_MEMORY);
    job.squeezed = true;
    job.stream.data = static_cast<std::uint8_t*>(std::malloc(job.length + 4096u));
    if (job.stream.data == nullptr) fatalError("Out of memory", nullptr, EXIT_MEMORY);
    job.stream.capacity = job.length + 4096u;
    const CodecWriter writer = memoryWriter(&job.stream);
    const CodecProgress progress{noteProgress, &job};
    SplitWriter w;
    splitWriteBegin(&w, runSqueezer(), &job.options, job.length, &writer, &progress);
    bool noMemory = false;
    feedSegments();
    // Every earlier file is written, so this one's segments come first.
    while (segmentsOut != 0 && segmentJobs[segmentHead].file == &job) {
        SegmentJob& g = takeSegment();
        SplitSegment* released = g.segment;
        if (!g.parsed) noMemory = true;
        if (!noMemory && !splitWriteDone(&w)) released = splitWriteJoin(&w, g.segment);
        if (released != nullptr) spareSegments[spareCount++] = released;
        if (noMemory || splitWriteDone(&w)) job.feedCount = job.fed;  // the rest is not needed
        feedSegments();
    }
    SplitSegment* held = nullptr;
    if (noMemory) {
        job.noMemory = true;
    } else if (splitWriteFinish(&w, &job.totals, &held) == CODEC_NO_MEMORY) {
        job.noMemory = true;
    }
    if (held != nullptr) spareSegments[spareCount++] = held;
    feedSegments();
}

void releaseOldest() {
    AddJob& job = ring[first];
    std::free(job.bytes);
    job.bytes = nullptr;
    memoryOutputFree(&job.stream);
    bytesAhead -= job.charged;
    first = (first + 1) % ringSize;
    --count;
}

// Writes the oldest queued add as addEntry would have: the progress of its squeeze, the store
// that replaced it, the entry and the result line.
void writeOldest() {
    AddJob& job = ring[first];
    workPoolWait(&job.work);
    if (job.split && !job.shrank && !job.noMemory) squeezeInSegments(job);
    if (job.noMemory) fatalError("Out of memory", nullptr, EXIT_MEMORY);
    const EntryHeader kept = currentEntry;
    const char* name = job.displayName;
    const std::uint16_t clearWidth =
        static_cast<std::uint16_t>(std::strlen(name) + PROGRESS_EXTRA_COLUMNS);
    conPuts("\r   % left to squeeze of ");
    conPuts(name);

    currentEntry = job.header;
    const std::uint8_t* data = job.bytes;
    std::uint32_t packed = job.held;
    bool store = job.store || job.shrank;
    if (job.squeezed) {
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
    const bool changed = breakCount == 0 && (job.shrank || job.grew);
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

// After a break: the queued adds are let go unwritten, once no segment of theirs is parsed.
void dropQueued() {
    dropping = true;
    while (segmentsOut != 0) spareSegments[spareCount++] = takeSegment().segment;
    while (count != 0) {
        workPoolWait(&ring[first].work);
        dosClose(ring[first].file);
        releaseOldest();
    }
    dropping = false;
}

// The workers and a squeezer for each that codes exactly as the run's own squeezer does (the
// same block capacity); workers whose squeezer falls short of that are not used.
bool startWorkers() {
    const int wanted = workThreadsWanted();
    if (wanted <= 1) return false;
    const int workers = workPoolStart(wanted);
    if (workers < 1) return false;
    workerCount = workers;
    const int capacity = squeezerBlockCapacity(runSqueezer());
    squeezers =
        static_cast<Squeezer**>(std::calloc(static_cast<std::size_t>(workers), sizeof(Squeezer*)));
    ringSize = workers * ADD_JOBS_PER_WORKER;
    if (ringSize > ADD_JOBS_MAX) ringSize = ADD_JOBS_MAX;
    ring = static_cast<AddJob*>(std::calloc(static_cast<std::size_t>(ringSize), sizeof(AddJob)));
    if (squeezers == nullptr || ring == nullptr) return false;
    for (int i = 0; i < workers; ++i) {
        squeezers[i] = squeezerCreate(capacity);
        if (squeezers[i] == nullptr || squeezerBlockCapacity(squeezers[i]) != capacity)
            return false;
    }
    return true;
}

bool addsAhead() {
    if (mode == Mode::UNDECIDED) mode = startWorkers() ? Mode::AHEAD : Mode::SEQUENTIAL;
    return mode == Mode::AHEAD;
}

// Opens the file named by currentEntry.name and queues it. False when it is to be added at
// once instead (it could not be opened or stored, it is too large to hold, or a break came
// while room was made): the file is closed again and nothing was changed.
bool queueCurrent(const AddOptions* options, int replacing) {
    const EntryHeader& e = currentEntry;
    DosFileFacts facts;
    DosFile* f = dosOpenDescribed(e.name, &facts);
    if (f == nullptr) return false;
    const std::int64_t length = facts.length;
    char stored[DOS_PATH_MAX];
    storedNameOf(e.name, options->pathMode, stored);
    const std::size_t storedLength = std::strlen(stored);
    if (entryRefusal(stored, length) != nullptr ||
        2 * static_cast<std::uint64_t>(length) > ADD_BYTES_AHEAD) {
        dosClose(f);
        return false;
    }
    const std::uint64_t charged = 2 * static_cast<std::uint64_t>(length);
    while (count == ringSize || bytesAhead + charged > ADD_BYTES_AHEAD) {
        writeOldest();
        if (breakCount != 0) {
            dosClose(f);
            return false;
        }
    }
    AddJob& slot = ring[(first + count) % ringSize];
    std::strcpy(slot.displayName, e.name);
    upcaseName(slot.displayName);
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
    slot.store =
        hasCopyExtension(slot.displayName, options->copyExtensions) || h.method == METHOD_STORED;
    slot.split = !slot.store && workerCount > 1 && slot.length >= SPLIT_MIN;
    slot.fed = 0;
    slot.feedCount = slot.split ? splitSegmentCount(slot.length, SPLIT_SEGMENT) : 0;
    slot.options = SqueezeOptions{options->method, options->speed, options->textRule};
    slot.charged = charged;
    slot.work.run = runAdd;
    ++count;
    bytesAhead += charged;
    workPoolSubmit(&slot.work);
    return true;
}

}  // namespace

int addEntryAhead(int replacing) {
    const AddOptions options = addOptions();
    if (!addsAhead()) return addEntry(&options, replacing);
    if (breakCount == 0 && queueCurrent(&options, replacing)) return 1;
    finishAddsAhead();
    if (breakCount != 0) return 1;  // the run ends without the archive: nothing more is added
    return addEntry(&options, replacing);
}

void finishAddsAhead() {
    while (count != 0 && breakCount == 0) writeOldest();
    dropQueued();
}
