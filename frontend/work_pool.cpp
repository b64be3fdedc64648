// The worker threads: one queue of jobs in the order they were handed over, taken by whichever
// worker is free. The pool is made once and never torn down, so that an error exit while jobs
// run ends the program without waiting for them.
#include "frontend/work_pool.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "dos/processors.h"

namespace {

struct Pool {
    std::mutex lock;
    std::condition_variable queued;  // a job was queued
    std::condition_variable ran;     // a job has run
    WorkJob* head = nullptr;
    WorkJob* tail = nullptr;
    int started = 0;
};

// Made at the first start and never destroyed: workers may still wait on it while the program
// ends.
Pool* pool = nullptr;

void workerLoop(int worker) {
    for (;;) {
        WorkJob* job;
        {
            std::unique_lock<std::mutex> hold(pool->lock);
            pool->queued.wait(hold, [] { return pool->head != nullptr; });
            job = pool->head;
            pool->head = job->next;
            if (pool->head == nullptr) pool->tail = nullptr;
        }
        job->run(job, worker);
        {
            std::lock_guard<std::mutex> hold(pool->lock);
            job->done = true;
        }
        pool->ran.notify_all();
    }
}

// Starts one worker. This file alone is built with exceptions: a thread the host refuses
// becomes a false here instead of ending the program.
bool startWorker(int worker) {
    try {
        std::thread(workerLoop, worker).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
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
        pool = new (std::nothrow) Pool;
        if (pool == nullptr) return 0;
        while (pool->started < threads && startWorker(pool->started)) ++pool->started;
    }
    return pool->started;
}

void workPoolSubmit(WorkJob* job) {
    job->next = nullptr;
    job->done = false;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        if (pool->tail != nullptr)
            pool->tail->next = job;
        else
            pool->head = job;
        pool->tail = job;
    }
    pool->queued.notify_one();
}

void workPoolWait(WorkJob* job) {
    std::unique_lock<std::mutex> hold(pool->lock);
    pool->ran.wait(hold, [job] { return job->done; });
}

bool workPoolDone(WorkJob* job) {
    std::lock_guard<std::mutex> hold(pool->lock);
    return job->done;
}
