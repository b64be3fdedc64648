// The worker threads: one queue of jobs, heaviest first and otherwise in the order they were
// handed over, taken by whichever worker is free. Workers start as jobs need them, so that the
// first job runs at once and a run with few jobs starts few threads. The pool is made once and
// never torn down, so that an error exit while jobs run ends the program without waiting for them.
#include "frontend/work_pool.h"

#include <cstdint>
#include <cstdlib>

#include "dos/processors.h"
#include "dos/threads.h"

namespace {

// The gate's two conditions.
constexpr int QUEUED = 0;  // a job was queued
constexpr int RAN = 1;     // a job has run

struct Pool {
    DosGate* gate;
    WorkJob* head;
    WorkJob* tail;
    int queued;   // jobs in the queue
    int limit;    // workers the program may start
    int started;  // worker numbers handed out (0 .. started - 1)
    int idle;     // workers waiting for a job, or woken and about to take one
    int waiting;  // callers waiting for a job to have run
};

// Made at the first start and never freed: workers may still wait on it while the program ends.
Pool* pool = nullptr;

// A worker is counted idle by whoever starts it, until it takes its first job.
void workerLoop(void* arg) {
    const int worker = static_cast<int>(reinterpret_cast<std::intptr_t>(arg));
    dosGateLock(pool->gate);
    for (;;) {
        while (pool->head == nullptr) dosGateWait(pool->gate, QUEUED);
        WorkJob* job = pool->head;
        pool->head = job->next;
        if (pool->head == nullptr) pool->tail = nullptr;
        --pool->queued;
        --pool->idle;
        const bool handedOver = job->handedOver;  // read first: the run may reuse the job
        dosGateUnlock(pool->gate);

        job->run(job, worker);

        dosGateLock(pool->gate);
        ++pool->idle;
        if (handedOver) continue;
        job->done = true;
        if (pool->waiting != 0) dosGateSignal(pool->gate, RAN, true);
    }
}

// Starts worker number `worker`; false when the host starts no more.
bool startWorker(int worker) {
    return dosThreadStart(workerLoop, reinterpret_cast<void*>(static_cast<std::intptr_t>(worker)));
}

}  // namespace

int workThreadsWanted() {
    const char* given = dosEnvironment("TUK_THREADS");
    if (given != nullptr && given[0] != '\0') {
        char* end = nullptr;
        const long n = std::strtol(given, &end, 10);
        if (*end == '\0' && n >= 1 && n <= WORK_THREADS_MAX) return static_cast<int>(n);
    }
    const int cpus = dosOnlineProcessors();
    return cpus < WORK_THREADS_MAX ? cpus : WORK_THREADS_MAX;
}

int workPoolStart(int threads) {
    if (pool == nullptr) {
        Pool* made = static_cast<Pool*>(std::calloc(1, sizeof(Pool)));
        if (made == nullptr) return 0;
        made->gate = dosGateNew();
        if (made->gate == nullptr) {
            std::free(made);
            return 0;
        }
        made->limit = threads < WORK_THREADS_MAX ? threads : WORK_THREADS_MAX;
        pool = made;
        // One worker now, so that a host that starts no threads is known at once; the others
        // when jobs wait with no worker free.
        pool->started = 1;
        pool->idle = 1;
        if (pool->limit < 1 || !startWorker(0)) pool->limit = pool->started = pool->idle = 0;
    }
    return pool->limit;
}

namespace {

void enqueue(WorkJob* job, std::uint32_t weight, bool mayStart) {
    job->next = nullptr;
    job->weight = weight;
    job->done = false;
    dosGateLock(pool->gate);
    if (pool->tail == nullptr) {
        pool->head = pool->tail = job;
    } else if (pool->tail->weight >= weight) {
        pool->tail->next = job;
        pool->tail = job;
    } else {
        // Ahead of the first lighter job.
        WorkJob** at = &pool->head;
        while ((*at)->weight >= weight) at = &(*at)->next;
        job->next = *at;
        *at = job;
    }
    ++pool->queued;
    const bool wake = pool->idle != 0;
    // More jobs queued than workers free: one more worker, started outside the gate so that the
    // others take and finish jobs meanwhile.
    int worker = -1;
    if (mayStart && pool->queued > pool->idle && pool->started < pool->limit) {
        worker = pool->started++;
        ++pool->idle;
    }
    dosGateUnlock(pool->gate);
    if (wake) dosGateSignal(pool->gate, QUEUED, false);
    if (worker >= 0 && !startWorker(worker)) {
        // A host that starts no more threads leaves the jobs to the workers there are (worker 0
        // at least).
        dosGateLock(pool->gate);
        --pool->idle;
        pool->limit = pool->started;
        dosGateUnlock(pool->gate);
    }
}

}  // namespace

void workPoolPrepare(int workers) {
    for (;;) {
        dosGateLock(pool->gate);
        int worker = -1;
        if (pool->started < workers && pool->started < pool->limit) {
            worker = pool->started++;
            ++pool->idle;
        }
        dosGateUnlock(pool->gate);
        if (worker < 0) return;
        if (!startWorker(worker)) {
            dosGateLock(pool->gate);
            --pool->idle;
            pool->limit = pool->started;
            dosGateUnlock(pool->gate);
            return;
        }
    }
}

void workPoolSubmit(WorkJob* job, std::uint32_t weight) {
    job->handedOver = false;
    enqueue(job, weight, true);
}

void workPoolSubmitQuietly(WorkJob* job, std::uint32_t weight) {
    job->handedOver = false;
    enqueue(job, weight, false);
}

void workPoolHandOver(WorkJob* job) {
    job->handedOver = true;
    enqueue(job, 0, true);
}

void workPoolWait(WorkJob* job) {
    dosGateLock(pool->gate);
    ++pool->waiting;
    while (!job->done) dosGateWait(pool->gate, RAN);
    --pool->waiting;
    dosGateUnlock(pool->gate);
}

bool workPoolDone(WorkJob* job) {
    dosGateLock(pool->gate);
    const bool done = job->done;
    dosGateUnlock(pool->gate);
    return done;
}
