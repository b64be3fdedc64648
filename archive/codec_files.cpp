// The squeezer context of the run (created once, at the first squeeze) and the report of the
// code-length cuts a squeeze made.
#include "archive/codec_files.h"

#include "codec/stream_tables.h"
#include "console/brk.h"
#include "console/conout.h"
#include "console/textout.h"

namespace {

Squeezer* squeezer;

bool showProgress(void*, std::uint32_t left, std::uint32_t total) {
    showPercent(left, total);
    return !breakPending();
}

// The first report comes before anything is coded, with every byte still left.
bool showProgressOnceStarted(void*, std::uint32_t left, std::uint32_t total) {
    if (left != total) showPercent(left, total);
    return !breakPending();
}

}  // namespace

Squeezer* runSqueezer() {
    if (squeezer == nullptr) {
        squeezer = squeezerCreate(BLOCK_MAX);
        if (squeezer == nullptr) fatalError("Out of memory", nullptr, EXIT_MEMORY);
    }
    return squeezer;
}

CodecProgress squeezeProgress(bool quietForStart) {
    return CodecProgress{quietForStart ? showProgressOnceStarted : showProgress, nullptr};
}

void reportLengthCuts(std::uint32_t cuts) {
    for (; cuts > 0; --cuts) errText("17");
}
