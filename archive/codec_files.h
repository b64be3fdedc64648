// The codec's reader and writer hooks on DosFile streams, the squeezer of the run, and the one
// place that turns a codec status into the program's message and exit code.
#pragma once
#include <cstdint>

#include "archive/crc32.h"
#include "codec/codec_io.h"
#include "codec/squeeze.h"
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

// A file being squeezed: read through dosRead, with the CRC-32 of the bytes read.
struct CheckedInput {
    DosFile* file;
    std::uint32_t crc;
};
inline std::int32_t readChecked(void* user, std::uint8_t* buf, std::uint32_t n) {
    CheckedInput* in = static_cast<CheckedInput*>(user);
    const std::uint32_t got = dosRead(in->file, buf, n);
    in->crc = crc32Update(in->crc, buf, got);
    return static_cast<std::int32_t>(got);
}
inline CodecReader checkedReader(CheckedInput* in) {
    return CodecReader{readChecked, in};
}

// Writes through dosWrite. A write error stays in the stream's error state, which the driver
// checks when it closes the stream (as for every other write to the archive).
inline bool writeDosFile(void* file, const std::uint8_t* data, std::uint32_t n) {
    dosWrite(static_cast<DosFile*>(file), data, n);
    return true;
}
inline CodecWriter dosFileWriter(DosFile* f) {
    return CodecWriter{writeDosFile, f};
}

// Ends the program unless status is CODEC_OK: a corrupt stream is "Corrupt archive-file" (30),
// a read error "Can't read" with inputName (5).
inline void stopOnCodecFailure(CodecStatus status, const char* inputName) {
    if (status == CODEC_OK) return;
    if (status == CODEC_READ_ERROR) fatalError("Can't read", inputName, EXIT_READ);
    fatalError("Corrupt archive-file", nullptr, EXIT_CORRUPT_ARCHIVE);
}

// The squeezer of the run, created at its first use and kept; "Out of memory" (1) when it
// cannot be had.
Squeezer* runSqueezer();
// Progress of a squeeze on the console: the percentage still to squeeze, each time the squeezer
// reports (quietForStart: not the report made before anything is coded). A pending break stops
// the squeeze.
CodecProgress squeezeProgress(bool quietForStart);
// Writes the "17" mark of each unit cut off an over-deep code tree to standard error.
void reportLengthCuts(std::uint32_t cuts);
