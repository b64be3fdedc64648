// Buffered byte and text streams on host files, on standard input/output/error and on memory.
// Names are DOS names (code page 437, either separator, optional drive prefix); the layer maps
// them.
#pragma once
#include <cstddef>
#include <cstdint>

enum DosOpenMode : std::uint8_t {
    DOS_READ_BIN,    // existing file, reading
    DOS_WRITE_BIN,   // create or truncate, writing (seek and rewrite allowed)
    DOS_READ_TEXT,   // existing file, reading; CR LF reads as LF, Ctrl-Z ends the text
    DOS_WRITE_TEXT,  // create or truncate, writing text (LF stays LF on the host)
};

enum DosSeekFrom : std::uint8_t { DOS_SEEK_SET, DOS_SEEK_CUR, DOS_SEEK_END };

// One open stream. Fields are visible so that the byte accessors below stay inline; only dos/
// changes them.
struct DosFile {
    int fd;                  // host descriptor, -1 for memory streams
    unsigned char* buf;      // current buffer (own or caller-given)
    std::uint32_t cap;       // its size
    std::uint32_t pos;       // next byte to read / next free byte to write
    std::uint32_t held;      // writing: bytes of buf to write out past pos after a seek back
    std::uint32_t len;       // valid bytes when reading
    bool writing;            // buffer holds unwritten bytes
    bool error;              // a read or write failed
    bool eof;                // end of input seen
    bool text;               // text-mode translation
    bool ownBuf;             // buf was allocated by the layer
    bool memory;             // memory stream (see dosMemOpen / dosMemCreate)
    bool isStd;              // one of the three standard streams (never freed)
    bool locked;             // holds an exclusive lock (dosTryLock)
    std::uint8_t mode;       // DosOpenMode
    std::int64_t filePos;    // host file position of buf[0]
    unsigned char* memData;  // memory streams: the data
    std::uint32_t memSize;   // memory streams: bytes of data
    std::uint32_t memCap;    // memory write streams: allocated size
    std::uint32_t memPos;    // memory streams: position
    bool writeBehind;        // its data goes to storage as it is written (dosWriteBehind)
    std::int64_t sentBack;   // write-behind files: the bytes before this are on their way
};

// Opens a file; nullptr when the host refuses. Write modes create missing files with the
// lower-case rule of the name mapping and write an existing file of another case in place.
DosFile* dosOpen(const char* name, DosOpenMode mode);
// Gives the stream a caller-owned buffer (kept until close). Call before the first read/write.
void dosSetBuffer(DosFile* f, unsigned char* buf, std::uint32_t size);
// Flushes, closes and frees the stream. Returns 0, or -1 when a flush or the close failed.
int dosClose(DosFile* f);

std::uint32_t dosRead(DosFile* f, void* dst, std::uint32_t n);  // bytes read; short at end/error
std::uint32_t dosWrite(DosFile* f, const void* src,
                       std::uint32_t n);  // bytes written; short sets error
int dosGetcSlow(DosFile* f);
int dosPutcSlow(DosFile* f, int c);
// Next byte, or -1 at the end of input (text mode translates as described above).
inline int dosGetc(DosFile* f) {
    if (!f->text && !f->writing && f->pos < f->len) return f->buf[f->pos++];
    return dosGetcSlow(f);
}
// Writes one byte; returns it, or -1 on failure.
inline int dosPutc(DosFile* f, int c) {
    if (!f->text && f->writing && f->pos < f->cap) {
        f->buf[f->pos++] = static_cast<unsigned char>(c);
        return c & 0xFF;
    }
    return dosPutcSlow(f, c);
}
// Read-ahead access for hot loops (binary read streams): the bytes already buffered and their
// count (0 when the buffer is empty: call dosFill). Take bytes with dosConsume.
inline const unsigned char* dosReadAhead(DosFile* f, std::uint32_t* avail) {
    *avail = (!f->text && !f->writing && f->pos < f->len) ? f->len - f->pos : 0;
    return f->buf + f->pos;
}
inline void dosConsume(DosFile* f, std::uint32_t n) {
    f->pos += n;
}
// Refills the read buffer behind the bytes not yet taken (they stay available); false when no
// new byte came in (end of input or an error).
bool dosFill(DosFile* f);
// Reads a line like fgets: at most cap-1 bytes, stopping after '\n'. nullptr at end of input.
char* dosReadLine(DosFile* f, char* buf, int cap);
// Writes a NUL-terminated string as it is (no conversion). Returns false on a short write.
bool dosPuts(DosFile* f, const char* s);

bool dosSeek(DosFile* f, std::int64_t offset, DosSeekFrom from);  // false on failure
std::int64_t dosTell(DosFile* f);
std::int64_t dosLength(DosFile* f);  // file length, position unchanged; -1 on failure
bool dosFlush(DosFile* f);           // writes out the buffer; false on failure
bool dosSync(DosFile* f);            // flush and push the data to stable storage
// Lets the host start writing the file's data to storage every MB or so as it is written, so
// that dosSync at the end has little left to wait for. Only a head start: the file is no safer
// before dosSync, which still reports every failure.
void dosWriteBehind(DosFile* f);
inline bool dosError(const DosFile* f) {
    return f->error;
}
inline bool dosEof(const DosFile* f) {
    return f->eof;
}
// Takes an exclusive lock on the open file without waiting; false when another process holds it.
// The lock goes with the close.
bool dosTryLock(DosFile* f);

DosFile* dosStdin();
DosFile* dosStdout();
DosFile* dosStderr();

// Memory streams, for tests and in-memory coding: reading over a caller's bytes (not copied,
// must outlive the stream), and writing into a growing buffer that dosMemData exposes.
DosFile* dosMemOpen(const void* data, std::uint32_t size);
DosFile* dosMemCreate();
const unsigned char* dosMemData(const DosFile* f, std::uint32_t* size);
