// Worker threads of the program: jobs are queued heaviest first, then in the order they were
// handed over, and run by whichever worker is free; the caller waits for each job itself and so
// takes the results in any order it likes.
#pragma once
#include <cstdint>

struct WorkJob {
    // Runs on a worker; `worker` (below what workPoolStart returned) says whose per-worker state
    // to use.
    void (*run)(WorkJob* job, int worker);
    // Everything below is the pool's own.
    WorkJob* next;
    std::uint32_t weight;
    bool done;
    bool handedOver;  // the pool forgets the job once a worker takes it
};

// The number of threads the program works with: TUK_THREADS when it holds a number from 1 to
// WORK_THREADS_MAX, otherwise the processors online (at most WORK_THREADS_MAX). 1 means no workers.
constexpr int WORK_THREADS_MAX = 64;
int workThreadsWanted();

// Makes the pool of the program once, for up to `threads` workers (later calls return the count
// already set). The first worker starts at once, the others as jobs wait with no worker free,
// until the host starts no more. Returns how many workers there may be (their numbers are below
// it); 0 when none could start. The workers live until the program ends; they hold no
// resources of an archive run.
int workPoolStart(int threads);
// Starts workers on the calling thread, up to `workers` in all (at most the pool's count), for
// jobs about to be queued by a thread that has no time to start them (a thread takes a while to
// start). A host that starts no more leaves the jobs to the workers there are.
void workPoolPrepare(int workers);
// Queues a job behind the ones already queued and not lighter; a job of greater weight goes
// ahead of the lighter ones, so that the longest work starts first. Jobs of one weight are taken
// in the order they were handed over. job->run must be set.
void workPoolSubmit(WorkJob* job, std::uint32_t weight = 0);
// Queues a job as workPoolSubmit does but starts no worker for it: for the helpers of a job that
// is running, whose workers the driver starts (workPoolPrepare), so that the job does not wait
// for threads to start.
void workPoolSubmitQuietly(WorkJob* job, std::uint32_t weight);
// Queues a job of weight 0 that nobody waits for: the pool does not touch it once a worker has
// taken it, so its run may make it free for reuse (or queue it again) before returning.
void workPoolHandOver(WorkJob* job);
// Returns once the job has run.
void workPoolWait(WorkJob* job);
// True when the job has run (then its results may be read); does not wait.
bool workPoolDone(WorkJob* job);
