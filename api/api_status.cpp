// The library's status values in words: one fixed English text per value.
#include "tuk/tuk.h"

// Maps each status value to a fixed English text. The pointer is to a string literal, so callers
// must not free it and may keep it for the whole run.
extern "C" const char* tuk_strerror(int status) {
    switch (status) {
        case TUK_OK:
            return "success";
        // TUK_END is not a failure: tuk_archive_next returns it at the end block or at the end of
        // the source.
        case TUK_END:
            return "no more entries";
        case TUK_ERR_ARGUMENT:
            return "invalid argument";
        case TUK_ERR_NO_MEMORY:
            return "out of memory";
        case TUK_ERR_OPEN:
            return "cannot open the archive";
        case TUK_ERR_READ:
            return "cannot read the archive";
        case TUK_ERR_WRITE:
            return "cannot write the output";
        case TUK_ERR_NOT_ARCHIVE:
            return "unknown type of archive";
        case TUK_ERR_HOST_SYSTEM:
            return "archive made on a system other than MS-DOS";
        case TUK_ERR_HEADER_SUM:
            return "header sum error";
        case TUK_ERR_HEADER_SIZE:
            return "header corrupted (impossible sizes)";
        case TUK_ERR_TRUNCATED:
            return "archive ends inside an entry or comment";
        case TUK_ERR_METHOD:
            return "unknown method";
        case TUK_ERR_CORRUPT:
            return "corrupt compressed data";
        case TUK_ERR_CRC:
            return "CRC error";
        case TUK_ERR_BUFFER:
            return "buffer too small";
        // tuk_squeeze returns this when storing the data would be shorter than any stream.
        case TUK_ERR_NO_GAIN:
            return "compression does not pay";
        // Any value not listed gets this text rather than a null pointer, so the result can always
        // be printed.
        default:
            return "unknown status";
    }
}
