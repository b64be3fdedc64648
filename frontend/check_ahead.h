// t, x, e and p on several threads: entries are read ahead and decoded by the workers, and the
// driver shows and writes each one in archive order, exactly as taking them one by one would.
#pragma once

// True when entries are decoded on workers in this run (more than one thread wanted and the
// workers and their contexts could be had). Decided at the first call, which comes with the
// first entry worth handing to a worker: a run of small entries starts no threads.
bool entriesAhead();
// Tests the current entry (inArchive at its data): queues it for a worker and moves inArchive
// past its data, or, when it is not queued (an unknown method, an archive that is no host
// file, a small entry with nothing queued before it), shows the queued entries first and tests it
// at once with testEntry. A break that comes while earlier entries are shown to make room ends the
// queue as finishEntriesAhead does; the current entry is then not tested.
void testEntryAhead();
// extractEntry for x, e and p in the same way: the entry is queued and decoded into memory by a
// worker, then extracted from there in its turn; an entry larger than the bytes held in memory
// is extracted at once, after the queued ones.
void extractEntryAhead();
// Shows or extracts every queued entry in order. Once a break is pending the entries not yet
// taken are dropped, as the walk stops at the next entry (the one being taken is finished as
// testEntry or extractEntry finishes it). Failures end the program as testEntry and
// extractEntry would, once the entries before have been taken.
void finishEntriesAhead();
