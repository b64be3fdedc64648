// One stream squeezed in segments that can be parsed side by side (by the caller's threads): each
// segment's items are chosen by a context set up as the one-pass squeezer stands at the segment's
// start, and one writer joins them in order into the very stream squeezeStream writes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codec/codec_io.h"
#include "codec/squeeze.h"

struct SplitSegment;

// Where segment k (0 .. count - 1) of a stream of `size` bytes starts, and where its parse stops
// (the first item starting at or past stopAt is left out). Segments are about `length` bytes
// (at least SPLIT_LENGTH_MIN) and run on a little past the next one's start; the first one is
// longer, so that every later start has a whole ring of input before it. A stream too short for
// two segments has one, which is squeezed as squeezeStream would.
constexpr std::uint32_t SPLIT_LENGTH_MIN = 4096;
struct SplitBounds {
    std::uint32_t start;
    std::uint32_t stopAt;
};
std::uint32_t splitSegmentCount(std::uint32_t size, std::uint32_t length);
SplitBounds splitSegmentBounds(std::uint32_t size, std::uint32_t length, std::uint32_t k);
// How many of the stream's first bytes the parse of segment k reads, with room to spare, and so
// does a join that carries it on to the stop of segment k + 1 once that one was parsed. The last
// segment reads the whole stream. A caller that is still reading the stream into memory may hand
// segment k out once these bytes are in.
std::uint32_t splitSegmentReach(std::uint32_t size, std::uint32_t length, std::uint32_t k);

// Where a segment's items are kept: in chunks of SPLIT_CHUNK_BYTES (an item takes 8 bytes, at
// most one per input byte parsed, usually far fewer). A segment takes chunks as its parse goes on
// and gives them back once the writer is done with it, so that a caller that keeps many segments
// in use can hand the same chunks round. release gives back what allocate returned.
constexpr std::size_t SPLIT_CHUNK_BYTES = 65536;
struct SplitMemory {
    void* (*allocate)(std::size_t bytes);
    void (*release)(void* block);
};
// A segment's context (about 460 KB) and the items of its parse, reused for any number of
// segments; nullptr when memory is short. Its items live in chunks of `memory`, its context in
// `contextMemory` (nullptr: the C library's).
SplitSegment* splitSegmentCreate(const SplitMemory* memory = nullptr,
                                 const SqueezerMemory* contextMemory = nullptr);
void splitSegmentFree(SplitSegment* g);
// Parses one segment of the stream data[0..size) with the options of the stream. False when
// memory for the items ran short. Runs on any thread; the data must stay until the segment has
// been given to the writer and handed back.
bool splitSegmentParse(SplitSegment* g, const SqueezeOptions* options, const std::uint8_t* data,
                       std::uint32_t size, SplitBounds bounds);

// The writer of a split stream: joins the segments' items in order and writes them through the
// block writer of its own context, with the progress reports and the store decision of the
// one-pass squeezer.
struct SplitWriter {
    Squeezer* s;
    std::uint32_t size;
    SplitSegment* lead;  // the segment whose items are the stream's from `from` on
    std::uint32_t from;
    std::uint32_t fromStart;  // where item `from` starts
    std::int16_t countdown;
    bool done;  // the stream is abandoned or stopped: no more items are written
};
void splitWriteBegin(SplitWriter* w, Squeezer* s, const SqueezeOptions* options, std::uint32_t size,
                     const CodecWriter* writer, const CodecProgress* progress);
// Takes the next parsed segment, in order, and writes the items decided before it. Returns the
// segment that is no longer needed (the previous one or this one), its items given back, or
// nullptr for the first.
SplitSegment* splitWriteJoin(SplitWriter* w, SplitSegment* next);
// Writes the rest of the stream once the last segment was joined; the totals and the status
// are those of squeezeStream. Returns the segment still held (nullptr if none), its items given
// back.
CodecStatus splitWriteFinish(SplitWriter* w, SqueezeTotals* totals, SplitSegment** released);
// True once further segments cannot change the stream (it is abandoned or stopped).
bool splitWriteDone(const SplitWriter* w);

// The whole stream data[0..size) split into segments of about `length` bytes, parsed one after
// the other: the same stream as squeezeStream over a reader of the same bytes (tests, fuzzing).
CodecStatus squeezeSplitFromMemory(Squeezer* s, const SqueezeOptions* options,
                                   const std::uint8_t* data, std::uint32_t size,
                                   std::uint32_t length, const CodecWriter* writer,
                                   const CodecProgress* progress, SqueezeTotals* totals);
