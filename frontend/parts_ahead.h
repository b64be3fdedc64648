// One large entry decoded on several workers: its stream is read into memory, parts of it are
// parsed on the workers, and one worker checks that the parts meet and replays them in order.
// Any doubt (a corrupt stream, a part start that was not met in time, memory) leaves the entry
// to be decoded whole, so every outcome is the one of the one-by-one decoder.
#pragma once
#include <cstdint>

#include "codec/decode_split.h"
#include "codec/stream_tables.h"

struct Unsqueezer;
struct PartsRun;

// How many parts a stream of `packed` bytes is worth cutting into with `workers` workers; below
// 2 it is decoded whole.
int partsFor(std::uint32_t packed, int workers);
// The most memory a run of that many parts holds for an entry (stream, output, items).
std::uint64_t partsBytesHeld(std::uint32_t packed, std::uint32_t size, int parts);
// Reads the `packed` stream bytes at archive offset `at` of fd into memory for a run of `parts`
// parts; context(worker) gives the decoder each worker parses with. nullptr when the memory
// could not be had or the file ended early.
PartsRun* partsStart(int fd, std::int64_t at, std::uint32_t packed, std::uint32_t size, int method,
                     int parts, Unsqueezer* (*context)(int worker));
// Queues the parse of parts 1 and on with `weight` (after the job that calls partsRun, so that
// it starts first).
void partsQueue(PartsRun* run, std::uint32_t weight);
// On a worker, with its decoder u and an area of PARTS_AREA_BYTES: parses part 0 and every part
// no worker has taken yet, checks that each part starts where the one before ended, and replays
// them in order through the area, PARTS_CHUNK bytes at a time. True when all `size` bytes were
// made (*crc is then their CRC-32); false when the entry is to be decoded whole, as if it had
// not been cut.
constexpr std::uint32_t PARTS_CHUNK = 256u << 10;
constexpr std::uint32_t PARTS_AREA_BYTES = WINDOW_SIZE + PARTS_CHUNK + SPLIT_OUTPUT_SLACK;
bool partsRun(PartsRun* run, Unsqueezer* u, std::uint8_t* area, std::uint32_t* crc);
// Waits for the run's part jobs to have run and frees it (not on a worker).
void partsEnd(PartsRun* run);
