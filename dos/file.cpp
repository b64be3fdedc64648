// Buffered streams over host files, the standard streams and memory. Owns every DosFile: the
// record, its default buffer and, for memory write streams, the growing data.
#include "dos/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dos/host_names.h"
#include "dos/limits.h"
#include "dos/names.h"

namespace {

// Default buffer of a file stream when the caller gives none: a few pages.
constexpr std::uint32_t DEFAULT_BUFFER = 16384;
// Buffers of the standard streams (standard error has none: every write goes out at once).
constexpr std::uint32_t STD_BUFFER = 8192;
// First allocation of a memory write stream; it doubles as it fills.
constexpr std::uint32_t MEM_INITIAL = 4096;
constexpr unsigned char CTRL_Z = 0x1A;
#if !defined(TUK_DOS_SMALL)
// A write-behind file hands its data to write-back once this much more has been written.
constexpr std::int64_t WRITE_BEHIND_STEP = std::int64_t{1} << 20;
#endif

unsigned char stdinBuf[STD_BUFFER];
unsigned char stdoutBuf[STD_BUFFER];

DosFile stdinFile = {0,       stdinBuf, STD_BUFFER, 0,     0,     0,     false,        false,
                     false,   false,    false,      false, true,  false, DOS_READ_BIN, 0,
                     nullptr, 0,        0,          0,     false, 0};
DosFile stdoutFile = {1,       stdoutBuf, STD_BUFFER, 0,     0,     0,     true,          false,
                      false,   false,     false,      false, true,  false, DOS_WRITE_BIN, 0,
                      nullptr, 0,         0,          0,     false, 0};
DosFile stderrFile = {2,       nullptr, 0,     0,     0,     0,     true,          false,
                      false,   false,   false, false, true,  false, DOS_WRITE_BIN, 0,
                      nullptr, 0,       0,     0,     false, 0};

// Writes all n bytes to fd, resuming after interrupts and short writes.
ssize_t readSome(int fd, unsigned char* p, std::size_t n) {
    for (;;) {
        ssize_t r = ::read(fd, p, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}

// Gives a file stream its default buffer at first use; false when memory runs out.
bool ensureBuffer(DosFile* f) {
    if (f->buf || f->memory || f == &stderrFile) return true;
    f->buf = static_cast<unsigned char*>(std::malloc(DEFAULT_BUFFER));
    if (!f->buf) {
        f->error = true;
        return false;
    }
    f->cap = DEFAULT_BUFFER;
    f->ownBuf = true;
    return true;
}

// Memory write streams: the high-water mark of the bytes written.
void memNoteEnd(DosFile* f) {
    if (f->pos > f->memSize) f->memSize = f->pos;
}

bool memGrow(DosFile* f, std::uint64_t need) {
    if (need > 0xFFFFFFFFu) return false;
    std::uint64_t cap = f->cap ? f->cap : MEM_INITIAL;
    while (cap < need) cap *= 2;
    if (cap > 0xFFFFFFFFu) cap = 0xFFFFFFFFu;
    auto* p = static_cast<unsigned char*>(std::realloc(f->buf, static_cast<std::size_t>(cap)));
    if (!p) return false;
    f->buf = f->memData = p;
    f->cap = f->memCap = static_cast<std::uint32_t>(cap);
    return true;
}

// A write-behind file: starts write-back of what was written since the last start, once that is
// a step's worth. Failures are left to dosSync; a file the host cannot do this for (a pipe, say)
// is written as any other from then on.
void writeBehind(DosFile* f) {
#if defined(TUK_DOS_SMALL)  // the stub asks for no write-behind
    (void)f;
#else
    if (!f->writeBehind || f->filePos - f->sentBack < WRITE_BEHIND_STEP) return;
    if (sync_file_range(f->fd, f->sentBack, f->filePos - f->sentBack, SYNC_FILE_RANGE_WRITE) != 0 &&
        (errno == ESPIPE || errno == EINVAL || errno == ENOSYS))
        f->writeBehind = false;
    f->sentBack = f->filePos;
#endif
}

bool isUnbuffered(const DosFile* f) {
    return f == &stderrFile;
}

// Reads one raw byte from a read stream, refilling the buffer as needed.
int rawGetc(DosFile* f) {
    if (f->pos >= f->len && !dosFill(f)) return -1;
    return f->buf[f->pos++];
}

}  // namespace

DosFile* dosStdin() {
    return &stdinFile;
}
DosFile* dosStdout() {
    return &stdoutFile;
}
DosFile* dosStderr() {
    return &stderrFile;
}

DosFile* dosOpen(const char* name, DosOpenMode mode) {
    bool write = mode == DOS_WRITE_BIN || mode == DOS_WRITE_TEXT;
    char host[DOS_PATH_MAX];
    if (!dosHostPath(name, host, sizeof host, write ? DOS_LOOKUP_CREATE : DOS_LOOKUP_EXISTING))
        return nullptr;
    struct stat st;
    bool existed = write && stat(host, &st) == 0;  // only writing asks what was there
    if (write && existed && !(st.st_mode & S_IWUSR) && !S_ISDIR(st.st_mode)) {
        errno = EACCES;  // a read-only file is not written, as on DOS (also for root)
        return nullptr;
    }
    int flags = write ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
    int fd = ::open(host, flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // DOS opens no directories
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    DosFile* f = hostFileFromFd(fd, mode);
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    if (write && !existed) nameCacheAdded(host);
    return f;
}

void dosSetBuffer(DosFile* f, unsigned char* buf, std::uint32_t size) {
    if (f->memory || f->isStd || f->pos != 0 || f->len != 0 || size == 0) return;
    if (f->ownBuf) std::free(f->buf);
    f->buf = buf;
    f->cap = size;
    f->ownBuf = false;
}

bool dosFlush(DosFile* f) {
    if (!f->writing) return !f->error;
    if (f->memory) {
        memNoteEnd(f);
        return true;
    }
    const std::uint32_t n = f->held > f->pos ? f->held : f->pos;
    if (n == 0) return !f->error;
    bool ok = hostWriteAll(f->fd, f->buf, n);
    // After a seek back within the buffer the stream goes on at pos, not at the end written.
    if (ok && f->pos < n) ok = lseek(f->fd, f->filePos + f->pos, SEEK_SET) >= 0;
    f->filePos += f->pos;
    f->pos = f->held = 0;
    if (!ok) f->error = true;
    if (ok) writeBehind(f);
    return ok;
}

int dosClose(DosFile* f) {
    if (!f) return -1;
    bool ok = dosFlush(f);
    if (f->writing && f->error) ok = false;
    if (f->isStd) return ok ? 0 : -1;
    if (f->fd >= 0 && ::close(f->fd) != 0 && errno != EINTR) ok = false;
    if (f->ownBuf) std::free(f->buf);
    std::free(f);
    return ok ? 0 : -1;
}

bool dosFill(DosFile* f) {
    if (f->writing || f->memory) {
        if (!f->writing) f->eof = true;
        return false;
    }
    if (!ensureBuffer(f)) return false;
    std::uint32_t keep = f->len - f->pos;  // bytes not yet taken stay in front
    if (keep > 0 && f->pos > 0) std::memmove(f->buf, f->buf + f->pos, keep);
    f->filePos += f->pos;
    f->pos = 0;
    f->len = keep;
    if (keep == f->cap) return true;
    ssize_t r = readSome(f->fd, f->buf + keep, f->cap - keep);
    if (r < 0) {
        f->error = true;
        return false;
    }
    if (r == 0) {
        f->eof = true;
        return false;
    }
    f->len = keep + static_cast<std::uint32_t>(r);
    return true;
}

int dosGetcSlow(DosFile* f) {
    if (f->writing) return -1;
    if (!f->text) return rawGetc(f);
    if (f->eof && f->pos < f->len && f->buf[f->pos] == CTRL_Z) return -1;  // stays at the end
    int c = rawGetc(f);
    if (c == CTRL_Z) {
        --f->pos;  // not consumed: the text ends here for every later read too
        f->eof = true;
        return -1;
    }
    if (c != '\r') return c;
    int next = rawGetc(f);
    if (next == '\n') return '\n';
    if (next >= 0)
        --f->pos;  // the byte after a lone CR is read next
    else
        f->eof = false;  // the CR itself is still a byte of the text
    return '\r';
}

int dosPutcSlow(DosFile* f, int c) {
    unsigned char b = static_cast<unsigned char>(c);
    return dosWrite(f, &b, 1) == 1 ? b : -1;
}

std::uint32_t dosRead(DosFile* f, void* dst, std::uint32_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    if (f->writing) return 0;
    if (f->text) {
        std::uint32_t i = 0;
        for (; i < n; ++i) {
            int c = dosGetcSlow(f);
            if (c < 0) break;
            out[i] = static_cast<unsigned char>(c);
        }
        return i;
    }
    std::uint32_t done = 0;
    while (done < n) {
        std::uint32_t avail = f->len - f->pos;
        if (avail > 0) {
            std::uint32_t k = avail < n - done ? avail : n - done;
            std::memcpy(out + done, f->buf + f->pos, k);
            f->pos += k;
            done += k;
            continue;
        }
        if (f->memory) {
            f->eof = true;
            break;
        }
        if (!ensureBuffer(f)) break;
        if (n - done >= f->cap) {  // large reads go straight into the caller's memory
            f->filePos += f->len;
            f->pos = f->len = 0;
            ssize_t r = readSome(f->fd, out + done, n - done);
            if (r < 0) {
                f->error = true;
                break;
            }
            if (r == 0) {
                f->eof = true;
                break;
            }
            f->filePos += r;
            done += static_cast<std::uint32_t>(r);
            continue;
        }
        if (!dosFill(f)) break;
    }
    return done;
}

std::uint32_t dosWrite(DosFile* f, const void* src, std::uint32_t n) {
    const auto* in = static_cast<const unsigned char*>(src);
    if (!f->writing) {
        f->error = true;
        return 0;
    }
    if (f->memory) {
        if (static_cast<std::uint64_t>(f->pos) + n > f->cap &&
            !memGrow(f, std::uint64_t{f->pos} + n)) {
            f->error = true;
            return 0;
        }
        std::memcpy(f->buf + f->pos, in, n);
        f->pos += n;
        memNoteEnd(f);
        return n;
    }
    if (isUnbuffered(f) || (f->pos == 0 && ensureBuffer(f) && n >= f->cap)) {
        if (!dosFlush(f) || !hostWriteAll(f->fd, in, n)) {
            f->error = true;
            return 0;
        }
        f->filePos += n;
        writeBehind(f);
        return n;
    }
    if (!ensureBuffer(f)) return 0;
    std::uint32_t done = 0;
    while (done < n) {
        if (f->pos == f->cap && !dosFlush(f)) return done;
        std::uint32_t room = f->cap - f->pos;
        std::uint32_t k = room < n - done ? room : n - done;
        std::memcpy(f->buf + f->pos, in + done, k);
        f->pos += k;
        done += k;
    }
    return done;
}

char* dosReadLine(DosFile* f, char* buf, int cap) {
    if (cap <= 0) return nullptr;
    int i = 0;
    while (i < cap - 1) {
        int c = dosGetc(f);
        if (c < 0) break;
        buf[i++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[i] = '\0';
    return i == 0 ? nullptr : buf;
}

bool dosPuts(DosFile* f, const char* s) {
    auto n = static_cast<std::uint32_t>(std::strlen(s));
    return dosWrite(f, s, n) == n;
}

std::int64_t dosTell(DosFile* f) {
    return f->filePos + f->pos;
}

bool dosSeek(DosFile* f, std::int64_t offset, DosSeekFrom from) {
    std::int64_t base = 0;
    if (from == DOS_SEEK_CUR)
        base = dosTell(f);
    else if (from == DOS_SEEK_END) {
        base = dosLength(f);
        if (base < 0) return false;
    }
    std::int64_t target = base + offset;
    if (target < 0) return false;
    if (f->memory) {
        if (f->writing) {
            memNoteEnd(f);
            if (target > 0xFFFFFFFF ||
                (target > f->cap && !memGrow(f, static_cast<std::uint64_t>(target))))
                return false;
            if (target > f->memSize) {  // a gap reads as zeros, like a file
                std::memset(f->buf + f->memSize, 0, static_cast<std::size_t>(target - f->memSize));
            }
        } else if (target > f->len) {
            return false;
        }
        f->pos = static_cast<std::uint32_t>(target);
        f->eof = false;
        return true;
    }
    if (f->writing) {
        // Within the bytes still buffered (a header rewritten behind its data, say) the seek
        // only moves in the buffer; they go out together with the next flush.
        const std::uint32_t end = f->held > f->pos ? f->held : f->pos;
        if (target >= f->filePos && target <= f->filePos + end) {
            f->held = end;
            f->pos = static_cast<std::uint32_t>(target - f->filePos);
            return true;
        }
        if (!dosFlush(f)) return false;
    } else if (target >= f->filePos && target <= f->filePos + f->len) {
        f->pos = static_cast<std::uint32_t>(target - f->filePos);  // inside the buffer
        f->eof = false;
        return true;
    }
    if (lseek(f->fd, target, SEEK_SET) < 0) return false;
    f->filePos = target;
    f->pos = f->len = 0;
    f->eof = false;
    return true;
}

std::int64_t dosLength(DosFile* f) {
    if (f->memory) {
        if (f->writing) memNoteEnd(f);
        return f->writing ? f->memSize : f->len;
    }
    struct stat st;
    if (fstat(f->fd, &st) != 0) return -1;
    std::int64_t end = f->writing ? f->filePos + (f->held > f->pos ? f->held : f->pos) : 0;
    return st.st_size > end ? st.st_size : end;
}

bool dosSync(DosFile* f) {
    if (!dosFlush(f)) return false;
    if (f->memory) return true;
    if (fsync(f->fd) != 0 && errno != EINVAL) {  // EINVAL: a pipe or terminal has nothing to sync
        f->error = true;
        return false;
    }
    return true;
}

void dosWriteBehind(DosFile* f) {
    if (f->memory || f->isStd || !f->writing) return;
    f->writeBehind = true;
    f->sentBack = f->filePos;
}

bool dosTryLock(DosFile* f) {
    if (f->memory) return true;
    for (;;) {
        if (flock(f->fd, LOCK_EX | LOCK_NB) == 0) {
            f->locked = true;
            return true;
        }
        if (errno != EINTR) return false;
    }
}

DosFile* dosMemOpen(const void* data, std::uint32_t size) {
    auto* f = static_cast<DosFile*>(std::calloc(1, sizeof(DosFile)));
    if (!f) return nullptr;
    f->fd = -1;
    f->buf = f->memData = static_cast<unsigned char*>(const_cast<void*>(data));
    f->cap = f->len = f->memSize = size;
    f->memory = true;
    f->mode = DOS_READ_BIN;
    return f;
}

DosFile* dosMemCreate() {
    auto* f = static_cast<DosFile*>(std::calloc(1, sizeof(DosFile)));
    if (!f) return nullptr;
    f->fd = -1;
    f->memory = true;
    f->writing = true;
    f->ownBuf = true;
    f->mode = DOS_WRITE_BIN;
    return f;
}

const unsigned char* dosMemData(const DosFile* f, std::uint32_t* size) {
    std::uint32_t end = f->pos > f->memSize ? f->pos : f->memSize;
    *size = f->writing ? end : f->len;
    return f->buf;
}

bool hostWriteAll(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

DosFile* hostFileFromFd(int fd, unsigned char mode) {
    auto* f = static_cast<DosFile*>(std::calloc(1, sizeof(DosFile)));
    if (!f) return nullptr;
    f->fd = fd;
    f->writing = mode == DOS_WRITE_BIN || mode == DOS_WRITE_TEXT;
    f->text = mode == DOS_READ_TEXT;  // text writing keeps LF as it is: no translation
    f->mode = mode;
    return f;
}
