// Threads of the program as the host makes them, and the gate they meet at: one lock with two
// conditions to wait for. The front end's worker pool is built on these alone.
#pragma once

struct DosGate;

// Makes a gate, or returns nullptr when the host has no room for one.
DosGate* dosGateNew();
// Frees a gate that no thread uses any more.
void dosGateFree(DosGate* gate);
void dosGateLock(DosGate* gate);
void dosGateUnlock(DosGate* gate);
// With the gate locked: lets go of it until condition `which` (0 or 1) is signalled, and takes it
// again before returning. May also return without a signal; callers test what they wait for.
void dosGateWait(DosGate* gate, int which);
// Wakes one (or, with all, every) thread waiting for condition `which`.
void dosGateSignal(DosGate* gate, int which, bool all);

// Starts a thread that runs run(arg) and is never joined. False when the host starts none.
bool dosThreadStart(void (*run)(void* arg), void* arg);
