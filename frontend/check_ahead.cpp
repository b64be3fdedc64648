// Testing and extracting entries ahead on the worker threads. The driver queues each selected
// entry (at most TEST_JOBS_MAX at once) and moves on; a worker reads its data from the archive by
// offset and decodes it, noting how far it got: for t it checks the CRC, for x, e and p it keeps
// the bytes (at most EXTRACT_BYTES_AHEAD of them in all). A large entry is decoded in parts on
// several workers (frontend/parts_ahead.cpp), to the same result. The driver then shows each
// tested entry's progress and verdict, or extracts the entry from the kept bytes, in archive
// order, stopping where the one-by-one run would have stopped.
#include "frontend/check_ahead.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "archive/block_io.h"
#include "archive/codec_files.h"
#include "archive/crc32.h"
#include "archive/extract.h"
#include "archive/format.h"
#include "archive/streams.h"
#include "codec/decode.h"
#include "console/brk.h"
#include "console/conout.h"
#include "console/fatal.h"
#include "dos/fd_io.h"
#include "dos/file.h"
#include "frontend/options.h"
#include "frontend/parts_ahead.h"
#include "frontend/settings.h"
#include "frontend/work_pool.h"

namespace {

// Entries queued at once, per worker (small entries are shown faster than they are read).
constexpr int TEST_JOBS_PER_WORKER = 16;
constexpr int TEST_JOBS_MAX = 512;
// Archive bytes a worker reads at a time.
constexpr std::uint32_t TEST_READ_SIZE = 65536;
static_assert(TEST_READ_SIZE >= COPY_CHUNK, "a stored chunk is read in one piece");
// Compressed bytes below which an entry is taken at once when nothing is queued: handing it to a
// worker would cost more than decoding it.
constexpr std::uint32_t SMALL_ENTRY = 65536;
// Decoded bytes kept for x, e and p at once; a larger entry is extracted on its own.
constexpr std::uint64_t EXTRACT_BYTES_AHEAD = 64u << 20;
// "   % left to test of " and the name: blanking the name's length plus this covers it.
constexpr std::uint16_t TEST_EXTRA_COLUMNS = 22;

struct TestJob {
    WorkJob work;  // first: the pool hands back this address
    EntryHeader header;
    int method;
    std::int64_t dataStart;  // where the entry's data starts in the archive
    bool keep;               // x, e, p: the bytes are kept for extractDecodedEntry
    PartsRun* parts;         // t of a large entry: its stream decoded in parts, or nullptr
    std::uint64_t held;      // bytes of memory counted in bytesAhead for the entry
    // Filled by the worker.
    CodecStatus status;    // CODEC_OK, or why the chunk after the last good one failed
    std::uint32_t chunks;  // chunks decoded and checked
    std::uint32_t crc;     // of those chunks (t)
    std::uint8_t* bytes;   // the chunks (x, e, p)
    std::uint32_t good;    // their length
    bool noMemory;
};

// What each worker keeps: its decoder, its read buffer, and a chunk of stored data.
struct Worker {
    Unsqueezer unsqueezer;
    std::uint8_t buffer[TEST_READ_SIZE];
    std::uint8_t stored[COPY_CHUNK];  // a chunk of a stored entry being checked
};

// The entry's data in the archive, read by offset (the driver's stream and position are left
// alone) through the worker's buffer. A read that fails ends the data as the end of the file
// does for the driver's stream.
struct ArchiveData {
    int fd;
    std::int64_t at;     // archive offset of buffer[end]
    std::uint32_t left;  // entry bytes not yet in the buffer
    std::uint8_t* buffer;
    std::uint32_t pos, end;  // bytes buffer[pos..end) not yet taken
};

std::uint32_t readData(ArchiveData* d, std::uint8_t* out, std::uint32_t n) {
    if (d->pos == d->end && d->left != 0) {
        const std::uint32_t want = d->left < TEST_READ_SIZE ? d->left : TEST_READ_SIZE;
        const std::int64_t got = dosFdReadAt(d->fd, d->buffer, want, d->at);
        d->pos = 0;
        d->end = got > 0 ? static_cast<std::uint32_t>(got) : 0;
        d->left = d->end == want ? d->left - want : 0;
        d->at += d->end;
    }
    const std::uint32_t k = n < d->end - d->pos ? n : d->end - d->pos;
    std::memcpy(out, d->buffer + d->pos, k);
    d->pos += k;
    return k;
}

std::int32_t readDataHook(void* user, std::uint8_t* buf, std::uint32_t n) {
    return static_cast<std::int32_t>(readData(static_cast<ArchiveData*>(user), buf, n));
}

enum class Mode : std::uint8_t { UNDECIDED, SEQUENTIAL, AHEAD };
Mode mode = Mode::UNDECIDED;
int workers = 0;
Worker* workerState = nullptr;
std::atomic<bool> dropping{false};  // the queued entries are not wanted any more

// The queue: a ring of TestJob slots, first..first+count in archive order.
TestJob* ring = nullptr;
int ringSize = 0;
int first = 0;
int count = 0;

std::uint32_t chunkOf(std::uint32_t left) {
    return left < COPY_CHUNK ? left : COPY_CHUNK;
}

// The workers' states are one block, reserved by the driver and touched by each worker at its
// first job: a worker that asked the host for memory of its own would wait for the others' page
// faults and thread starts, which the host serialises.
Worker* workerOf(int worker) {
    return &workerState[worker];
}

Unsqueezer* unsqueezerOf(int worker) {
    return &workerOf(worker)->unsqueezer;
}

// On a worker: reads and decodes the entry chunk by chunk as testEntry and extractEntry do, to
// its end or the first chunk that fails.
void runTest(WorkJob* work, int worker) {
    TestJob* job = reinterpret_cast<TestJob*>(work);
    job->status = CODEC_OK;
    job->chunks = 0;
    job->crc = 0;
    job->good = 0;
    job->noMemory = false;
    job->bytes = nullptr;
    Worker* w = workerOf(worker);
    std::uint32_t left = entryDataSize(job->header, job->method);
    if (job->keep) {
        job->bytes = static_cast<std::uint8_t*>(std::malloc(left != 0 ? left : 1));
        if (job->bytes == nullptr) {
            job->noMemory = true;
            return;
        }
    }
    // Decoded in parts, the entry has every chunk made; otherwise it is decoded whole, below.
    if (job->parts != nullptr &&
        partsRun(job->parts, &w->unsqueezer, worker, &job->crc, job->bytes)) {
        job->chunks = (left + COPY_CHUNK - 1) / COPY_CHUNK;
        job->good = left;
        return;
    }
    job->crc = 0;
    ArchiveData data{inArchive->fd, job->dataStart, job->header.compressedSize, w->buffer, 0, 0};
    if (job->method == METHOD_STORED) {
        // The one-by-one run reads each chunk whole or stops with "Can't read".
        while (left != 0 && !dropping) {
            const std::uint32_t n = chunkOf(left);
            left -= n;
            std::uint8_t* chunk = job->keep ? job->bytes + job->good : w->stored;
            std::uint32_t got = 0;
            while (got < n) {
                const std::uint32_t k = readData(&data, chunk + got, n - got);
                if (k == 0) break;
                got += k;
            }
            if (got != n) {
                job->status = CODEC_READ_ERROR;
                return;
            }
            if (!job->keep) job->crc = crc32Update(job->crc, chunk, n);
            job->good += n;
            ++job->chunks;
        }
        return;
    }
    Unsqueezer* u = &w->unsqueezer;
    const CodecReader reader{readDataHook, &data};
    unsqueezeStart(u, job->method, job->header.compressedSize, &reader);
    while (left != 0 && !dropping) {
        const std::uint32_t n = chunkOf(left);
        left -= n;
        job->status = unsqueezeChunk(u, n);
        if (job->status != CODEC_OK) return;
        if (job->keep)
            std::memcpy(job->bytes + job->good, u->window, n);
        else
            job->crc = crc32Update(job->crc, u->window, n);
        job->good += n;
        ++job->chunks;
    }
}

TestJob& oldest() {
    return ring[first];
}

// Workers that the queued entries' parts want, not started yet.
int helpersWanted = 0;

// Waits for a queued entry to have run. The workers that parts want are started first: here the
// driver has nothing else to do, while starting them as each entry is queued (a thread takes a
// while to start) would hold back the queueing of the next, which may be heavier and so ought to
// be taken first.
void waitFor(TestJob& job) {
    if (helpersWanted != 0) workPoolPrepare(helpersWanted);
    helpersWanted = 0;
    workPoolWait(&job.work);
}

std::uint64_t bytesAhead = 0;

void release() {
    TestJob& job = oldest();
    std::free(job.bytes);
    job.bytes = nullptr;
    if (job.parts != nullptr) partsEnd(job.parts);
    job.parts = nullptr;
    bytesAhead -= job.held;
    first = (first + 1) % ringSize;
    --count;
}

// Extracts the current entry with the command line's options, from its kept bytes when decoded
// is set; the answer "all" to the overwrite question holds for the rest of the run.
void extractCurrent(const DecodedEntry* decoded) {
    Overwrite mode;
    const ExtractOptions options = extractOptions(&mode);
    if (decoded != nullptr)
        extractDecodedEntry(&options, decoded);
    else
        extractEntry(&options);
    keepOverwriteMode(mode);
}

// Extracts the oldest queued entry from its kept bytes, as extractEntry would have.
void extractOldest() {
    TestJob& job = oldest();
    waitFor(job);
    if (job.noMemory) fatalError("Out of memory", nullptr, EXIT_MEMORY);
    const EntryHeader kept = currentEntry;
    currentEntry = job.header;
    const DecodedEntry decoded{job.bytes, job.good, job.status};
    extractCurrent(&decoded);
    currentEntry = kept;
    release();
}

// Shows the oldest queued entry as testEntry would have: its progress line with the countdown
// of every chunk that was checked, then either the failure that stops the run or the verdict.
void showOldest() {
    TestJob& job = oldest();
    if (job.keep) return extractOldest();
    waitFor(job);
    if (job.noMemory) fatalError("Out of memory", nullptr, EXIT_MEMORY);
    const EntryHeader& e = job.header;
    const std::uint32_t size = entryDataSize(e, job.method);
    // The line, the countdown of the chunks already checked and the verdict go out in as few
    // writes as the console's buffer allows.
    conHoldProgress(true);
    conPuts("   % left to test of ");
    conPuts(e.name);
    showPercent(size, size);
    std::uint32_t left = size;
    for (std::uint32_t i = 0; i < job.chunks; ++i) {
        left -= chunkOf(left);
        showPercent(left, size);
    }
    conHoldProgress(false);
    stopOnCodecFailure(job.status, settings.archiveName);

    conClearLine(static_cast<std::uint16_t>(std::strlen(e.name) + TEST_EXTRA_COLUMNS));
    const bool good = job.crc == e.crc && !storedSizesDisagree(e, job.method);
    release();
    if (!good && breakPending()) return;
    if (good) {
        if ((settings.flags & FLAG_TERSE) != 0) return conFlush();  // the cleared line ends it
        conPuts("CRC ok for ");
        conPuts(e.name);
        conPuts("\n");
    } else {
        conWarn("CRC-error in ");
        conWarn(e.name);
        conWarn("\n");
        errorCount += 1;
    }
}

// After a break: the queued entries are let go untested (the workers skip what is left of them).
void dropQueued() {
    dropping = true;
    while (count != 0) {
        waitFor(oldest());
        release();
    }
    dropping = false;
}

bool startWorkers() {
    const int wanted = workThreadsWanted();
    if (wanted <= 1) return false;
    workers = workPoolStart(wanted);
    if (workers < 1) return false;
    workerState =
        static_cast<Worker*>(std::malloc(static_cast<std::size_t>(workers) * sizeof(Worker)));
    ringSize = workers * TEST_JOBS_PER_WORKER;
    if (ringSize > TEST_JOBS_MAX) ringSize = TEST_JOBS_MAX;
    ring = static_cast<TestJob*>(std::calloc(static_cast<std::size_t>(ringSize), sizeof(TestJob)));
    return workerState != nullptr && ring != nullptr;
}

// Queues the current entry for a worker and moves the archive past its data. False when the
// entry is to be taken at once (then nothing is queued).
bool queueCurrent(bool keep) {
    const int m = currentEntry.method & METHOD_MASK;
    // Only a host file can be read by offset beside the driver's stream.
    if (m > METHOD_LAST || inArchive->memory || inArchive->fd < 0) return false;
    if (count == 0 && currentEntry.compressedSize < SMALL_ENTRY) return false;
    const std::uint64_t held = keep ? entryDataSize(currentEntry, m) : 0;
    if (held > EXTRACT_BYTES_AHEAD) return false;
    // The workers start with the first entry worth handing to them.
    if (!entriesAhead()) return false;
    // A large entry is decoded in parts on several workers.
    const int parts = m == METHOD_STORED ? 0
                                         : partsFor(currentEntry.compressedSize,
                                                    entryDataSize(currentEntry, m), workers);
    while (count == ringSize || bytesAhead + held > EXTRACT_BYTES_AHEAD) {
        showOldest();
        if (breakPending()) {
            dropQueued();
            return false;
        }
    }
    TestJob& job = ring[(first + count) % ringSize];
    job.header = currentEntry;
    job.method = m;
    job.dataStart = dosTell(inArchive);
    job.keep = keep;
    job.work.run = runTest;
    job.parts = nullptr;
    if (parts >= 2)
        job.parts = partsStart(inArchive->fd, job.dataStart, currentEntry.compressedSize,
                               entryDataSize(currentEntry, m), m, parts,
                               keep ? 0 : currentEntry.compressedSize, unsqueezerOf);
    job.held = held;
    ++count;
    bytesAhead += job.held;
    // Tests are shown in order whenever they ran: the longest go first, so that none is left to
    // end the run alone. Entries to extract keep their order, each written by the driver while
    // the ones after it are decoded.
    const std::uint32_t weight = keep ? 0 : currentEntry.compressedSize;
    workPoolSubmit(&job.work, weight);
    // The worker that takes the entry hands its parts to the others, which the driver starts
    // (waitFor), rather than that worker on its way.
    if (job.parts != nullptr && parts > helpersWanted) helpersWanted = parts;
    skipBytes(currentEntry.compressedSize);
    return true;
}

}  // namespace

bool entriesAhead() {
    if (mode == Mode::UNDECIDED) mode = startWorkers() ? Mode::AHEAD : Mode::SEQUENTIAL;
    return mode == Mode::AHEAD;
}

void testEntryAhead() {
    if (queueCurrent(false)) return;
    finishEntriesAhead();
    if (breakPending()) return;  // the walk stops here, as after the entry being shown
    Overwrite mode;
    const ExtractOptions options = extractOptions(&mode);
    testEntry(&options);
}

void extractEntryAhead() {
    if (queueCurrent(true)) return;
    finishEntriesAhead();
    if (breakPending()) return;
    extractCurrent(nullptr);
}

void finishEntriesAhead() {
    while (count != 0 && !breakPending()) showOldest();
    dropQueued();
}
