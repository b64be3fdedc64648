// The squeezer context laid out for the encoder's own files (match finder, block writer) and its
// tests: everything one stream needs while it is squeezed. Nothing outside codec/ and tests/
// includes this; callers see only the opaque Squeezer of squeeze.h.
#pragma once
#include <cstdint>

#include "codec/codec_io.h"
#include "codec/encode_tables.h"
#include "codec/huffman.h"
#include "codec/squeeze.h"

// Stream bytes gathered before the writer gets them; the block writer's fast loop may run up to
// SQUEEZE_OUTPUT_SPILL bytes past them before it hands a full buffer over.
constexpr int SQUEEZE_OUTPUT_SIZE = 16384;
constexpr int SQUEEZE_OUTPUT_SPILL = 16;

// The newest position of a chain by its serial, and the next LINK_WAYS - 1 older ones (low 16
// bits of their serials, or far marks), so that an insertion reads one entry.
struct alignas(8) ChainHead {
    std::uint32_t serial;
    std::uint16_t older[LINK_WAYS - 1];
};

struct Squeezer {
    SqueezerMemory memory;  // where this context and its block buffers came from

    // Match finder: the input ring (plus its mirror) and the hash chains over its positions.
    // Positions in the chains go by serial (see encode_tables.h); one is a candidate while it is
    // within MAX_DISTANCE of the current position, so nothing is ever taken out of a chain.
    std::uint8_t window[WINDOW_SIZE];
    ChainHead chainHead[HASH_SIZE];
    std::uint16_t farthestLink[LINK_SLOTS];  // LINK_WAYS places older (low 16 bits), or far mark
    std::uint8_t shadow[SERIAL_BITS + MAX_MATCH];  // the ring's bytes by serial (encode_tables.h)
    int chainLimit;           // one more than the candidates one search examines
    int minMatch;             // 3, or 4 under the text rule
    int curPos;               // next position to insert
    std::uint32_t curSerial;  // its serial
    int fillMark;             // curPos value that triggers the next read
    int fillPos;      // window index the next input byte goes to (INPUT_START .. MIRROR_END-1)
    int searchedPos;  // the position the result in matchLength/matchPos belongs to
    int matchLength;
    int matchPos;
    unsigned runningHash;
    std::int64_t remaining;  // input bytes not yet turned into items (up to 4 GiB - 1)
    std::uint32_t totalSize;
    std::uint32_t plainBytes;  // input bytes read so far
    CodecReader reader;
    CodecProgress progress;
    CodecStatus status;

    // Block writer: the items of the current block with their counts, the class maps, the
    // codes and the bit writer.
    std::uint16_t* itemBuffer;  // literal 0..255, or match length + 253
    std::uint16_t* distBuffer;  // distance value of each match, in item order
    int blockCapacity;          // BLOCK_MAX, lower when memory was short
    int method;
    DistTables dist;
    int mapTableKind;  // distance tables distClassMap was built from: 0 none, 1 or 2
    int itemCount;
    int matchCount;
    std::uint8_t distClassMap[DIST_CLASS_END];      // distance value 0..32767 -> class
    std::uint8_t lengthClassMap[LENGTH_CLASS_END];  // length - 3, 0..383 -> class (methods 3, 4)
    std::uint16_t symFreq[SYM_FREQ_SIZE];
    std::uint16_t distFreq[DIST_FREQ_SIZE];
    std::uint16_t blFreq[BL_FREQ_SIZE];
    std::uint8_t symLengths[SYMBOL_COUNT];
    std::uint16_t symCodes[SYMBOL_COUNT];
    std::uint8_t shortLengths[DIST_COUNT];
    std::uint16_t shortCodes[DIST_COUNT];
    HuffmanWork huffman;
    // Bit writer: the low bitCount bits of bitAcc are pending, oldest first from the top. Whole
    // bytes go to out[] while the output stays shorter than the input read so far.
    std::uint64_t bitAcc;
    int bitCount;
    std::uint32_t packedBytes;  // stream bytes produced so far
    bool failed;                // the output would outgrow the input: the entry is to be stored
    CodecWriter writer;
    std::uint32_t outUsed;
    std::uint8_t out[SQUEEZE_OUTPUT_SIZE + SQUEEZE_OUTPUT_SPILL];
};
