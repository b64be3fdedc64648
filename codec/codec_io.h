// How the codec meets its caller: the status every call returns, and the reader, writer and
// progress hooks through which all input, output and progress pass. Plain records of a
// function pointer and the caller's own pointer, so memory buffers and host files both fit.
#pragma once
#include <cstdint>

enum CodecStatus : std::uint8_t {
    CODEC_OK = 0,
    CODEC_CORRUPT,       // the compressed stream breaks the format
    CODEC_READ_ERROR,    // the reader reported an error
    CODEC_WRITE_ERROR,   // the writer reported an error
    CODEC_STOPPED,       // the progress hook asked to stop
    CODEC_NO_MEMORY,     // a context could not be allocated
    CODEC_BAD_ARGUMENT,  // a method the format does not define
};

// Reads up to n (> 0) bytes into buf. Returns the count read (0 only at the end of the input,
// fewer than n at any time), or a negative value on an error.
struct CodecReader {
    std::int32_t (*read)(void* user, std::uint8_t* buf, std::uint32_t n);
    void* user;
};

// Writes the n bytes at data. Returns false on an error.
struct CodecWriter {
    bool (*write)(void* user, const std::uint8_t* data, std::uint32_t n);
    void* user;
};

// Reports how many of the stream's total bytes are still to be coded; returning false asks the
// codec to stop. May be left empty (report == nullptr).
struct CodecProgress {
    bool (*report)(void* user, std::uint32_t left, std::uint32_t total);
    void* user;
};
