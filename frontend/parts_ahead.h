// One large entry decoded on several workers: its stream is read into memory, parts of it are
// parsed on the workers, and one worker checks that the parts meet and replays them in order.
// Any doubt (a corrupt stream, a part start that was not met in time, memory) leaves the entry
// to be decoded whole, so every outcome is the one of the one-by-one decoder.
#pragma once
#include <cstdint>

struct Unsqueezer;
struct PartsRun;

// How many parts a stream of `packed` bytes (`size` decoded) is worth cutting into with `workers`
// workers; below
// 2 it is decoded whole. The parts' memory comes from a pool of at most 64 MB that the runs
// share, so that it is bounded however many entries are queued.
int partsFor(std::uint32_t packed, std::uint32_t size, int workers);
// Prepares the run of `parts` parts over the `packed` stream bytes at archive offset `at` of fd;
// context(worker) gives the decoder each worker parses with, and the parts are queued with
// `weight`. nullptr when there is no memory.
PartsRun* partsStart(int fd, std::int64_t at, std::uint32_t packed, std::uint32_t size, int method,
                     int parts, std::uint32_t weight, Unsqueezer* (*context)(int worker));
// On worker number `worker`, with its decoder u: queues the parse of parts 1 and on for the other
// workers (here, so that the driver goes on to the next entry at once; the workers are the
// driver's to start, as starting a thread takes a while), parses part 0 and every part no worker
// has taken yet, checks that each part starts where the one before ended, and replays them in order
// through u's window, into keep[0..size) when that is given (x, e, p), or else only into their
// CRC-32 (*crc). True when all `size` bytes were made; false when the entry is to be decoded whole,
// as if it had not been cut (memory short, the file ended early, a corrupt stream).
bool partsRun(PartsRun* run, Unsqueezer* u, int worker, std::uint32_t* crc, std::uint8_t* keep);
// Waits for the run's part jobs to have run and frees it (not on a worker).
void partsEnd(PartsRun* run);
