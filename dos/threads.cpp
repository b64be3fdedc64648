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
};

void* threadMain(void* start) {
    const ThreadStart s = *static_cast<ThreadStart*>(start);
    std::free(start);
    s.run(s.arg);
    return nullptr;
}

}  // namespace

bool dosThreadStart(void (*run)(void* arg), void* arg) {
    ThreadStart* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (start == nullptr) return false;
    start->run = run;
    start->arg = arg;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        std::free(start);
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, threadMain, start) == 0;
    pthread_attr_destroy(&attr);
    if (!started) std::free(start);
    return started;
}
