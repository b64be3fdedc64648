// a and u on several threads: files are read and squeezed by the workers, and the driver writes
// their entries and prints their lines in order, exactly as adding them one by one would.
#pragma once

// Adds the file named by currentEntry.name as addEntry does, with the same result: 1 when it
// becomes an entry, 0 when it cannot be opened or stored (then reported and counted, nothing
// written, and every queued add written before). With replacing set, inArchive stands at the old
// entry's data and is moved past it. The file is queued for a worker when there are workers and
// it fits the bytes held in memory; otherwise the queued adds are written first and it is added
// at once (squeezed in segments on the workers through a window where it can be). A queued file's
// entry is written, and its lines shown, when a later add needs the room or finishAddsAhead runs.
int addEntryAhead(int replacing);
// Writes the entries of every queued add in order, with their lines. Once a break is pending
// the adds not yet written are dropped (the archive is abandoned anyway). Failures end the
// program as addEntry would, once the adds before have been written.
void finishAddsAhead();
