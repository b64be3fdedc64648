// The library's data paths: an entry's data decoded or copied into a buffer, a descriptor or
// nowhere (a test), always checked against its CRC-32; the archive comment. The decoder context
// and copy buffer belong to the handle.
#include <cstdlib>
#include <cstring>

#include "api/api_source.h"
#include "archive/crc32.h"
#include "archive/entry_parse.h"
#include "archive/format.h"
#include "codec/decode.h"
#include "dos/fd_io.h"

namespace {

// The CRC tables are built once when the library is loaded, before any thread can call it.
__attribute__((constructor)) void buildCrcTables() {
    crc32Init();
}

// Where decoded bytes go. Every sink folds them into the CRC first.
struct Sink {
    unsigned char* buf;  // buffer sink: room for `cap` bytes
    std::size_t cap;
    std::size_t filled;
    int fd;  // descriptor sink when >= 0
    bool writeFailed;
    std::uint32_t crc;
};

bool sinkWrite(void* user, const std::uint8_t* data, std::uint32_t n) {
    auto* s = static_cast<Sink*>(user);
    s->crc = crc32Update(s->crc, data, n);
    if (s->buf != nullptr) {
        if (n > s->cap - s->filled) return false;
        std::memcpy(s->buf + s->filled, data, n);
        s->filled += n;
    } else if (s->fd >= 0 && !dosFdWriteAll(s->fd, data, n)) {
        s->writeFailed = true;
        return false;
    }
    return true;
}

// The decoder context of the handle, allocated on first use.
Unsqueezer* unsqueezerOf(tuk_archive* a) {
    if (a->unsqueezer == nullptr)
        a->unsqueezer = static_cast<Unsqueezer*>(std::malloc(sizeof(Unsqueezer)));
    return a->unsqueezer;
}

// Moves `size` bytes of data at source[at, at + packed) to the sink: copied (method 0) or
// decoded (1..4). Returns a status; the sink's CRC covers every byte it received.
int transfer(tuk_archive* a, unsigned method, std::uint64_t at, std::uint32_t packed,
             std::uint32_t size, Sink* sink) {
    if (at > a->size || packed > a->size - at) return TUK_ERR_TRUNCATED;
    const CodecWriter writer = {sinkWrite, sink};
    if (method == METHOD_STORED) {
        if (packed != size) return TUK_ERR_HEADER_SIZE;
        if (a->chunk == nullptr) a->chunk = static_cast<unsigned char*>(std::malloc(COPY_CHUNK));
        if (a->chunk == nullptr) return TUK_ERR_NO_MEMORY;
        for (std::uint32_t done = 0; done < size;) {
            std::uint32_t n = size - done < COPY_CHUNK ? size - done : COPY_CHUNK;
            std::int64_t got = sourceReadAt(a, at + done, a->chunk, n);
            if (got < 0) return TUK_ERR_READ;
            if (got != n) return TUK_ERR_TRUNCATED;
            if (!writer.write(writer.user, a->chunk, n))
                return sink->writeFailed ? TUK_ERR_WRITE : TUK_ERR_BUFFER;
            done += n;
        }
        return TUK_OK;
    }
    if (method > METHOD_LAST) return TUK_ERR_METHOD;
    Unsqueezer* u = unsqueezerOf(a);
    if (u == nullptr) return TUK_ERR_NO_MEMORY;
    SourceSpan span = {a, at, at + packed};
    const CodecReader reader = sourceReader(&span);
    CodecStatus status =
        unsqueezeStream(u, static_cast<int>(method), packed, size, &reader, &writer, nullptr);
    if (status == CODEC_WRITE_ERROR && !sink->writeFailed) return TUK_ERR_BUFFER;
    return statusOfCodec(status);
}

int transferEntry(tuk_archive* a, const tuk_entry* e, Sink* sink) {
    if (e->compressed_size > e->original_size) return TUK_ERR_HEADER_SIZE;
    int status = transfer(a, e->method, e->data_offset, e->compressed_size, e->original_size, sink);
    if (status == TUK_OK && sink->crc != e->crc) status = TUK_ERR_CRC;
    return status;
}

std::int32_t sourceRead(void* user, std::uint8_t* buf, std::uint32_t n) {
    auto* span = static_cast<SourceSpan*>(user);
    std::uint64_t left = span->end - span->pos;
    if (n > left) n = static_cast<std::uint32_t>(left);
    if (n == 0) return 0;
    std::int64_t got = sourceReadAt(span->archive, span->pos, buf, n);
    if (got < 0) return -1;
    span->pos += static_cast<std::uint64_t>(got);
    return static_cast<std::int32_t>(got);
}

}  // namespace

CodecReader sourceReader(SourceSpan* span) {
    return CodecReader{sourceRead, span};
}

int statusOfCodec(CodecStatus status) {
    switch (status) {
        case CODEC_OK:
            return TUK_OK;
        case CODEC_CORRUPT:
            return TUK_ERR_CORRUPT;
        case CODEC_READ_ERROR:
            return TUK_ERR_READ;
        case CODEC_WRITE_ERROR:
            return TUK_ERR_WRITE;
        case CODEC_NO_MEMORY:
            return TUK_ERR_NO_MEMORY;
        case CODEC_STOPPED:
        case CODEC_BAD_ARGUMENT:
            break;
    }
    return TUK_ERR_ARGUMENT;
}

extern "C" {

int tuk_entry_read(tuk_archive* a, const tuk_entry* e, void* buf, size_t cap) {
    if (a == nullptr || e == nullptr || (buf == nullptr && e->original_size != 0))
        return TUK_ERR_ARGUMENT;
    if (cap < e->original_size) return TUK_ERR_BUFFER;
    Sink sink = {static_cast<unsigned char*>(buf), e->original_size, 0, -1, false, 0};
    // A zero-sized entry gives no bytes; the sink still needs somewhere to point.
    unsigned char none;
    if (sink.buf == nullptr) sink.buf = &none;
    return transferEntry(a, e, &sink);
}

int tuk_entry_read_fd(tuk_archive* a, const tuk_entry* e, int fd) {
    if (a == nullptr || e == nullptr || fd < 0) return TUK_ERR_ARGUMENT;
    Sink sink = {nullptr, 0, 0, fd, false, 0};
    return transferEntry(a, e, &sink);
}

int tuk_entry_test(tuk_archive* a, const tuk_entry* e) {
    if (a == nullptr || e == nullptr) return TUK_ERR_ARGUMENT;
    Sink sink = {nullptr, 0, 0, -1, false, 0};
    return transferEntry(a, e, &sink);
}

int tuk_archive_comment(tuk_archive* a, const char** text, size_t* size) {
    if (a == nullptr || text == nullptr || size == nullptr) return TUK_ERR_ARGUMENT;
    *text = "";
    *size = 0;
    if (!a->haveComment) return TUK_OK;

    // The block: type, textLengthPlus7, storedLength, method (the whole byte), crc.
    unsigned char block[COMMENT_HEADER_SIZE];
    std::int64_t got = sourceReadAt(a, a->commentAt, block, COMMENT_HEADER_SIZE);
    if (got < 0) return TUK_ERR_READ;
    if (got != COMMENT_HEADER_SIZE) return TUK_ERR_TRUNCATED;
    const std::uint32_t lengthPlus7 = loadLe16(block + 1);
    const std::uint32_t stored = loadLe16(block + 3);
    const unsigned method = block[5];
    const std::uint32_t crc = loadLe32(block + 6);
    constexpr std::uint32_t LENGTH_BIAS = 7;  // textLengthPlus7 holds the text length plus 7
    if (lengthPlus7 < LENGTH_BIAS || lengthPlus7 - LENGTH_BIAS > COMMENT_MAX)
        return TUK_ERR_HEADER_SIZE;
    const std::uint32_t length = lengthPlus7 - LENGTH_BIAS;

    if (a->commentText == nullptr)
        a->commentText = static_cast<char*>(std::malloc(COMMENT_MAX + 1));
    if (a->commentText == nullptr) return TUK_ERR_NO_MEMORY;
    Sink sink = {reinterpret_cast<unsigned char*>(a->commentText), COMMENT_MAX, 0, -1, false, 0};
    int status = transfer(a, method, a->commentAt + COMMENT_HEADER_SIZE, stored, length, &sink);
    if (status != TUK_OK) return status;
    a->commentText[length] = '\0';
    *text = a->commentText;
    *size = length;
    return sink.crc == crc ? TUK_OK : TUK_ERR_CRC;
}

}  // extern "C"
