// The t command on several threads: entries are read ahead and tested by the workers, and the
// driver prints each one's lines in archive order, exactly as testing them one by one would.
#pragma once

// True when t runs on workers in this run (more than one thread wanted and the workers and
// their contexts could be had). Decided at the first call.
bool testsAhead();
// Tests the current entry (inArchive at its data): queues it for a worker and moves inArchive
// past its data, or, when it cannot be queued (an unknown method, an archive that is no host
// file), prints the queued entries first and tests it at once with testEntry. A break that comes
// while earlier entries are shown to make room ends the queue as finishTestsAhead does; the current
// entry is then not tested.
void testEntryAhead();
// Prints the lines of every queued entry in order. Once a break is pending the entries not yet
// shown are dropped untested, as the walk stops at the next entry (the one being shown is
// tested to its end).
// Failures end the program as testEntry would, once the entries before have been shown.
void finishTestsAhead();
