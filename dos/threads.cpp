// Threads and their gate on the host's POSIX threads: a detached thread per call, a mutex and two
// condition variables per gate.
#include "dos/threads.h"

#include <pthread.h>

#include <cstdlib>

struct DosGate {
    pthread_mutex_t lock;
    pthread_cond_t conditions[2];
};

DosGate* dosGateNew() {
    DosGate* gate = static_cast<DosGate*>(std::malloc(sizeof(DosGate)));
    if (gate == nullptr) return nullptr;
    if (pthread_mutex_init(&gate->lock, nullptr) != 0) {
        std::free(gate);
        return nullptr;
    }
    if (pthread_cond_init(&gate->conditions[0], nullptr) != 0) {
        pthread_mutex_destroy(&gate->lock);
        std::free(gate);
        return nullptr;
    }
    if (pthread_cond_init(&gate->conditions[1], nullptr) != 0) {
        pthread_cond_destroy(&gate->conditions[0]);
        pthread_mutex_destroy(&gate->lock);
        std::free(gate);
        return nullptr;
    }
    return gate;
}

void dosGateFree(DosGate* gate) {
    pthread_cond_destroy(&gate->conditions[1]);
    pthread_cond_destroy(&gate->conditions[0]);
    pthread_mutex_destroy(&gate->lock);
    std::free(gate);
}

void dosGateLock(DosGate* gate) {
    pthread_mutex_lock(&gate->lock);
}

void dosGateUnlock(DosGate* gate) {
    pthread_mutex_unlock(&gate->lock);
}

void dosGateWait(DosGate* gate, int which) {
    pthread_cond_wait(&gate->conditions[which], &gate->lock);
}

void dosGateSignal(DosGate* gate, int which, bool all) {
    if (all)
        pthread_cond_broadcast(&gate->conditions[which]);
    else
        pthread_cond_signal(&gate->conditions[which]);
}

namespace {

struct ThreadStart {
    void (*run)(void*);
    void* arg;
    bool fromHeap;
};

// What each new thread is to run, in slots taken once each: a thread that freed its start into
// the C library's heap would first set up a heap of its own there, a few calls into the host that
// wait for the other threads' starts and page faults. Past the slots, starts come from the heap.
constexpr int START_SLOTS = 128;
ThreadStart startSlots[START_SLOTS];
int slotsTaken = 0;  // taken with an atomic add: threads may be started on several threads

void* threadMain(void* start) {
    const ThreadStart s = *static_cast<ThreadStart*>(start);
    if (s.fromHeap) std::free(start);
    s.run(s.arg);
    return nullptr;
}

}  // namespace

bool dosThreadStart(void (*run)(void* arg), void* arg) {
    const int slot = __atomic_fetch_add(&slotsTaken, 1, __ATOMIC_RELAXED);
    ThreadStart* start = slot < START_SLOTS
                             ? &startSlots[slot]
                             : static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (start == nullptr) return false;
    *start = ThreadStart{run, arg, slot >= START_SLOTS};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        if (start->fromHeap) std::free(start);
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, threadMain, start) == 0;
    pthread_attr_destroy(&attr);
    if (!started && start->fromHeap) std::free(start);
    return started;
}
