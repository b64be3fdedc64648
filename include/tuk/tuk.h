/* libtuk: reads tuk archives and the compressed streams in them, from a file, a descriptor or
 * memory, also behind a self-extractor stub. Every call returns its status as a value; nothing
 * here prints, exits or keeps state outside the handles, so separate handles may be used from
 * separate threads at once. Every size and name read from an archive is checked before use. */
#ifndef TUK_TUK_H
#define TUK_TUK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TUK_API __attribute__((visibility("default")))
#else
#define TUK_API
#endif

#define TUK_VERSION_MAJOR 1
#define TUK_VERSION_MINOR 0

/* Status values. TUK_OK is 0; every error is positive. */
enum {
    TUK_OK = 0,
    TUK_END,             /* tuk_archive_next: there are no more entries */
    TUK_ERR_ARGUMENT,    /* a null pointer, an unknown method or level, a size out of range */
    TUK_ERR_NO_MEMORY,   /* an allocation failed */
    TUK_ERR_OPEN,        /* the file could not be opened */
    TUK_ERR_READ,        /* reading the archive failed */
    TUK_ERR_WRITE,       /* writing the output failed */
    TUK_ERR_NOT_ARCHIVE, /* no archive signature (also not behind a stub) */
    TUK_ERR_HOST_SYSTEM, /* the archive was made on a system other than MS-DOS */
    TUK_ERR_HEADER_SUM,  /* an entry header does not match its sum byte */
    TUK_ERR_HEADER_SIZE, /* an entry's sizes are impossible for its method */
    TUK_ERR_TRUNCATED,   /* the archive ends inside an entry or a comment */
    TUK_ERR_METHOD,      /* the data uses a method this library does not know */
    TUK_ERR_CORRUPT,     /* the compressed data breaks the stream format */
    TUK_ERR_CRC,         /* the data does not match its CRC-32 */
    TUK_ERR_BUFFER,      /* the caller's buffer is too small */
    TUK_ERR_NO_GAIN      /* tuk_squeeze: the stream would not be smaller than the data */
};

/* A short English description of a status value (also of unknown values). Never NULL. */
TUK_API const char* tuk_strerror(int status);

/* ---- Compressed streams ---- */

#define TUK_METHOD_STORED 0
#define TUK_METHOD_MIN 1 /* methods 1 to 4 squeeze; 4 is tuk's default */
#define TUK_METHOD_MAX 4

/* Levels of tuk_squeeze, as tuk's switch -q: the higher the level, the fewer candidate matches
 * are looked at (smaller output at lower levels, faster squeezing at higher ones). Level 10 looks
 * at every position of the window (tuk's -q with the infinity sign). */
#define TUK_LEVEL_SMALLEST 0
#define TUK_LEVEL_DEFAULT 5 /* tuk's default */
#define TUK_LEVEL_FASTEST 9
#define TUK_LEVEL_EXHAUSTIVE 10

/* Flag of tuk_squeeze: text data (fewer than 100 control bytes among its first 500) gets
 * matches of 4 bytes or more only, as in the self-extracting archives of tuk -z2. */
#define TUK_SQUEEZE_TEXT_RULE 1u

/* Squeezes in_size bytes at in into one stream of method 1..4 at a level 0..10, the same bytes
 * tuk writes into an archive entry. On TUK_OK the stream fills out[0..*out_size) (no bytes for no
 * data). When the stream would not be shorter than the data, TUK_ERR_NO_GAIN: store the data
 * instead, as tuk does (method 0). A buffer of in_size bytes is always large enough; a
 * smaller one may give TUK_ERR_BUFFER. *out_size is 0 on every error. Allocates about 400 KB for
 * the call. */
TUK_API int tuk_squeeze(int method, int level, unsigned flags, const void* in, size_t in_size,
                        void* out, size_t out_cap, size_t* out_size);

/* Decodes one compressed stream of method 1..4 from in[0..in_size) into exactly out_size
 * bytes at out (the stream does not record its own length: an archive entry gives it as its
 * original size). TUK_ERR_CORRUPT when the stream breaks the format. The stream carries no
 * check value of its own: a damaged stream may also decode to wrong bytes (archive entries
 * carry a CRC-32 for this). */
TUK_API int tuk_unsqueeze(int method, const void* in, size_t in_size, void* out, size_t out_size);

/* ---- Archives ---- */

#define TUK_NAME_MAX 237 /* longest stored name, in bytes */
#define TUK_COMMENT_MAX 8192

typedef struct tuk_archive tuk_archive;

/* One entry, as its header stores it. */
typedef struct tuk_entry {
    char name[TUK_NAME_MAX +
              1];             /* stored name, NUL-terminated; separators as stored ('\\' or '/') */
    size_t name_length;       /* bytes of the stored name (it may hold NUL bytes) */
    unsigned method;          /* 0 stored, 1..4 squeezed (the low four bits of the method byte) */
    uint32_t compressed_size; /* bytes of data in the archive */
    uint32_t original_size;   /* bytes of the file */
    uint32_t crc;             /* CRC-32 (ISO-HDLC) of the file's bytes */
    uint16_t dos_time;        /* DOS packed time: hour << 11 | minute << 5 | second / 2 */
    uint16_t dos_date;        /* DOS packed date: (year - 1980) << 9 | month << 5 | day */
    uint8_t attributes;       /* DOS attributes: 1 read-only, 2 hidden, 4 system, 32 archive */
    uint64_t data_offset;     /* where its data starts in the archive's source */
} tuk_entry;

/* Open an archive: a file by its path, a descriptor open for reading (read by offset, never
 * closed by the library, its position left alone; keep it open until tuk_archive_close), or
 * size bytes in memory (not copied: they must stay unchanged until tuk_archive_close). An
 * archive behind a self-extractor stub is found by its signature within the first 32768 bytes.
 * On success *out is the new handle; on failure it is NULL. */
TUK_API int tuk_archive_open_path(tuk_archive** out, const char* path);
TUK_API int tuk_archive_open_fd(tuk_archive** out, int fd);
TUK_API int tuk_archive_open_memory(tuk_archive** out, const void* data, size_t size);
/* Releases the handle (and closes the file tuk_archive_open_path opened). NULL is allowed. */
TUK_API void tuk_archive_close(tuk_archive* archive);

/* Where the archive starts in its source: 0, or the size of the stub in front of it. */
TUK_API uint64_t tuk_archive_offset(const tuk_archive* archive);

/* The next entry, in archive order: TUK_OK with *entry filled, TUK_END after the last one, or
 * an error (the iteration stops there: later calls return the same error). Comment blocks and
 * other special blocks are passed over; a comment seen on the way is kept for tuk_archive_comment.
 */
TUK_API int tuk_archive_next(tuk_archive* archive, tuk_entry* entry);
/* Starts the iteration again at the first block. */
TUK_API int tuk_archive_rewind(tuk_archive* archive);

/* The archive comment: *text points to *size bytes (0..8192, followed by a NUL byte) owned by
 * the handle, valid until the next call on it. With no comment, *size is 0 and *text "". The
 * comment is looked for before the first entry, where tuk writes it, and wherever
 * tuk_archive_next has met one. TUK_ERR_CRC leaves the damaged text in place. */
TUK_API int tuk_archive_comment(tuk_archive* archive, const char** text, size_t* size);

/* Reads an entry's data, checked against its CRC-32: into buf, which must hold original_size
 * bytes (TUK_ERR_BUFFER when cap is smaller), or written to the descriptor fd from its current
 * position. TUK_ERR_CRC leaves the bytes in place (in buf, or written to fd). */
TUK_API int tuk_entry_read(tuk_archive* archive, const tuk_entry* entry, void* buf, size_t cap);
TUK_API int tuk_entry_read_fd(tuk_archive* archive, const tuk_entry* entry, int fd);
/* Decodes an entry's data and checks it against its CRC-32 without keeping it. */
TUK_API int tuk_entry_test(tuk_archive* archive, const tuk_entry* entry);

#ifdef __cplusplus
}
#endif

#endif /* TUK_TUK_H */
