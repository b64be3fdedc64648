// Extracting (x, e), displaying (p) and testing (t) the current entry.
#pragma once

#include <cstdint>

#include "codec/codec_io.h"
#include "dos/out_file.h"

void extractEntry();
// The current entry's bytes, decoded ahead by the caller: the first `good` bytes of its data,
// then the failure that stops the data there (CODEC_CORRUPT, or CODEC_READ_ERROR for stored
// data cut short) unless all of it is good.
struct DecodedEntry {
    const std::uint8_t* bytes;
    std::uint32_t good;
    CodecStatus status;
};
// extractEntry with the entry's bytes taken from `decoded` instead of inArchive, which already
// stands behind the entry's data and is left there.
void extractDecodedEntry(const DecodedEntry* decoded);
void testEntry();
// True when the output file found at out may be written; otherwise shows "\rSkipped " and skips
// the entry's data.
bool mayOverwrite(const DosOutFile* out);
