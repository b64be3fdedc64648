// The codec's reader and writer hooks on DosFile streams, and the one place that turns a codec
// status into the program's message and exit code.
#pragma once
#include <cstdint>

#include "codec/codec_io.h"
#include "console/fatal.h"
#include "dos/file.h"

// Reads through dosRead. A read error shows as a short count, as it does for dosRead callers
// (the stream's error state keeps it).
inline std::int32_t readDosFile(void* file, std::uint8_t* buf, std::uint32_t n) {
    return static_cast<std::int32_t>(dosRead(static_cast<DosFile*>(file), buf, n));
}
inline CodecReader dosFileReader(DosFile* f) {
    return CodecReader{readDosFile, f};
}

// Ends the program unless status is CODEC_OK: a corrupt stream is "Corrupt archive-file" (30),
// a read error "Can't read" with inputName (5).
inline void stopOnCodecFailure(CodecStatus status, const char* inputName) {
    if (status == CODEC_OK) return;
    if (status == CODEC_READ_ERROR) fatalError("Can't read", inputName, EXIT_READ);
    fatalError("Corrupt archive-file", nullptr, EXIT_CORRUPT_ARCHIVE);
}
