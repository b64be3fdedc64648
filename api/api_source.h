// The library's archive handle: where its bytes come from (a descriptor read by offset, or the
// caller's memory), where the archive starts in them, the state of the walk over its blocks, and
// the buffers it allocates on first use. Everything a call needs lives here or on its stack.
#pragma once
#include <cstdint>

#include "codec/codec_io.h"
#include "tuk/tuk.h"

struct Unsqueezer;

struct tuk_archive {
    int fd;                    // -1 for a memory source
    bool ownsFd;               // opened by tuk_archive_open_path: closed with the handle
    const unsigned char* mem;  // memory source
    std::uint64_t size;        // bytes in the source
    std::uint64_t start;       // offset of the archive header (the stub's size)
    std::uint64_t next;        // offset of the next block to read
    int walkStatus;            // TUK_OK while the walk goes on, else what ended it
    bool haveComment;
    std::uint64_t commentAt;  // offset of the comment block's type byte
    char* commentText;        // COMMENT_MAX + 1 bytes, allocated on first use
    Unsqueezer* unsqueezer;   // allocated on first use
    unsigned char* chunk;     // COPY_CHUNK bytes for stored data, allocated on first use
};

// Reads up to n bytes at offset of the source. Returns the count (short only at the end of the
// source) or -1 on a read error.
std::int64_t sourceReadAt(tuk_archive* a, std::uint64_t offset, void* buf, std::uint32_t n);

// A codec reader over source bytes [pos, end).
struct SourceSpan {
    tuk_archive* archive;
    std::uint64_t pos;
    std::uint64_t end;
};
CodecReader sourceReader(SourceSpan* span);

// The status value of a codec status.
int statusOfCodec(CodecStatus status);
