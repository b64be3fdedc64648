// The library's archive handles: opening a path, a descriptor or memory (also behind a stub),
// and the walk over the block sequence that yields the entries and notes the comment.
// Every byte read from the source is checked here before it is used.
#include <cstdlib>
#include <cstring>

#include "api/api_source.h"
#include "archive/entry_parse.h"
#include "archive/format.h"
#include "archive/signature.h"
#include "dos/fd_io.h"

namespace {

// Blocks of the walk: the fixed part of a comment block after its type byte, and the length
// field of a special block.
constexpr int SPECIAL_LENGTH_SIZE = 2;
constexpr int COMMENT_FIELDS_SIZE = COMMENT_HEADER_SIZE - 1;
constexpr int COMMENT_STORED_AT = 2;  // storedLength, after textLengthPlus7

tuk_archive* newHandle() {
    auto* a = static_cast<tuk_archive*>(std::calloc(1, sizeof(tuk_archive)));
    if (a != nullptr) a->fd = -1;
    return a;
}

// Finds the archive header at the start of the source or, failing that, behind a stub (the
// first signature at offset 1 or later within the first SFX_SCAN_SIZE bytes), checks it, and
// sets the walk to the first block.
int findArchive(tuk_archive* a) {
    auto* scan = static_cast<unsigned char*>(std::malloc(SFX_SCAN_SIZE));
    if (scan == nullptr) return TUK_ERR_NO_MEMORY;
    std::int64_t got = sourceReadAt(a, 0, scan, SFX_SCAN_SIZE);
    if (got < 0) {
        std::free(scan);
        return TUK_ERR_READ;
    }
    char signature[SIGNATURE_SIZE];
    makeSignature(signature);
    long at = 0;
    if (got < SIGNATURE_SIZE || std::memcmp(scan, signature, SIGNATURE_SIZE) != 0)
        at = findSignature(scan, static_cast<long>(got));
    std::free(scan);
    if (at < 0) return TUK_ERR_NOT_ARCHIVE;

    unsigned char header[ARCHIVE_HEADER_SIZE];
    if (sourceReadAt(a, static_cast<std::uint64_t>(at), header, ARCHIVE_HEADER_SIZE) !=
        ARCHIVE_HEADER_SIZE)
        return TUK_ERR_NOT_ARCHIVE;
    if (header[SIGNATURE_SIZE] != HOST_MSDOS) return TUK_ERR_HOST_SYSTEM;
    a->start = static_cast<std::uint64_t>(at);
    a->next = a->start + ARCHIVE_HEADER_SIZE;
    a->walkStatus = TUK_OK;

    // The comment comes before the first entry in the archives tuk writes: note it now, so that
    // it can be read before the walk.
    unsigned char type;
    if (sourceReadAt(a, a->next, &type, 1) == 1 && type == BLOCK_COMMENT) {
        a->haveComment = true;
        a->commentAt = a->next;
    }
    return TUK_OK;
}

int finishOpen(tuk_archive* a, tuk_archive** out) {
    int status = findArchive(a);
    if (status != TUK_OK) {
        tuk_archive_close(a);
        return status;
    }
    *out = a;
    return TUK_OK;
}

// Ends the walk with status (sticky: later calls return it again).
int stopWalk(tuk_archive* a, int status) {
    a->walkStatus = status;
    return status;
}

}  // namespace

std::int64_t sourceReadAt(tuk_archive* a, std::uint64_t offset, void* buf, std::uint32_t n) {
    if (offset >= a->size) return 0;
    std::uint64_t left = a->size - offset;
    if (left < n) n = static_cast<std::uint32_t>(left);
    if (a->fd < 0) {
        std::memcpy(buf, a->mem + offset, n);
        return n;
    }
    return dosFdReadAt(a->fd, buf, n, static_cast<std::int64_t>(offset));
}

extern "C" {

int tuk_archive_open_path(tuk_archive** out, const char* path) {
    if (out == nullptr) return TUK_ERR_ARGUMENT;
    *out = nullptr;
    if (path == nullptr) return TUK_ERR_ARGUMENT;
    tuk_archive* a = newHandle();
    if (a == nullptr) return TUK_ERR_NO_MEMORY;
    a->fd = dosFdOpenRead(path);
    if (a->fd < 0) {
        std::free(a);
        return TUK_ERR_OPEN;
    }
    a->ownsFd = true;
    std::int64_t size = dosFdSize(a->fd);
    if (size < 0) {
        tuk_archive_close(a);
        return TUK_ERR_OPEN;
    }
    a->size = static_cast<std::uint64_t>(size);
    return finishOpen(a, out);
}

int tuk_archive_open_fd(tuk_archive** out, int fd) {
    if (out == nullptr) return TUK_ERR_ARGUMENT;
    *out = nullptr;
    if (fd < 0) return TUK_ERR_ARGUMENT;
    std::int64_t size = dosFdSize(fd);
    if (size < 0) return TUK_ERR_OPEN;
    tuk_archive* a = newHandle();
    if (a == nullptr) return TUK_ERR_NO_MEMORY;
    a->fd = fd;
    a->size = static_cast<std::uint64_t>(size);
    return finishOpen(a, out);
}

int tuk_archive_open_memory(tuk_archive** out, const void* data, size_t size) {
    if (out == nullptr) return TUK_ERR_ARGUMENT;
    *out = nullptr;
    if (data == nullptr && size != 0) return TUK_ERR_ARGUMENT;
    tuk_archive* a = newHandle();
    if (a == nullptr) return TUK_ERR_NO_MEMORY;
    a->mem = static_cast<const unsigned char*>(data);
    a->size = size;
    return finishOpen(a, out);
}

void tuk_archive_close(tuk_archive* a) {
    if (a == nullptr) return;
    if (a->ownsFd) dosFdClose(a->fd);
    std::free(a->commentText);
    std::free(a->unsqueezer);
    std::free(a->chunk);
    std::free(a);
}

uint64_t tuk_archive_offset(const tuk_archive* a) {
    return a == nullptr ? 0 : a->start;
}

int tuk_archive_rewind(tuk_archive* a) {
    if (a == nullptr) return TUK_ERR_ARGUMENT;
    a->next = a->start + ARCHIVE_HEADER_SIZE;
    a->walkStatus = TUK_OK;
    return TUK_OK;
}

int tuk_archive_next(tuk_archive* a, tuk_entry* entry) {
    if (a == nullptr || entry == nullptr) return TUK_ERR_ARGUMENT;
    if (a->walkStatus != TUK_OK) return a->walkStatus;
    for (;;) {
        const std::uint64_t at = a->next;
        unsigned char type;
        std::int64_t got = sourceReadAt(a, at, &type, 1);
        if (got < 0) return stopWalk(a, TUK_ERR_READ);
        // The end block, or the end of the source where a block would begin.
        if (got == 0 || type == BLOCK_END) return stopWalk(a, TUK_END);

        if (type == BLOCK_COMMENT) {
            unsigned char fields[COMMENT_FIELDS_SIZE];
            got = sourceReadAt(a, at + 1, fields, COMMENT_FIELDS_SIZE);
            if (got < 0) return stopWalk(a, TUK_ERR_READ);
            if (got != COMMENT_FIELDS_SIZE) return stopWalk(a, TUK_ERR_TRUNCATED);
            a->haveComment = true;
            a->commentAt = at;
            a->next = at + COMMENT_HEADER_SIZE + loadLe16(fields + COMMENT_STORED_AT);
            if (a->next > a->size) return stopWalk(a, TUK_ERR_TRUNCATED);
            continue;
        }
        if (type <= BLOCK_SPECIAL_LAST) {
            unsigned char length[SPECIAL_LENGTH_SIZE];
            got = sourceReadAt(a, at + 1, length, SPECIAL_LENGTH_SIZE);
            if (got < 0) return stopWalk(a, TUK_ERR_READ);
            if (got != SPECIAL_LENGTH_SIZE) return stopWalk(a, TUK_ERR_TRUNCATED);
            a->next = at + 1 + SPECIAL_LENGTH_SIZE + loadLe16(length);
            if (a->next > a->size) return stopWalk(a, TUK_ERR_TRUNCATED);
            continue;
        }

        // An entry: the sum byte and `type` header bytes.
        unsigned char block[1 + FIXED_HEADER_SIZE + MAX_NAME_LENGTH];
        const std::uint32_t want = 1u + type;
        got = sourceReadAt(a, at + 1, block, want);
        if (got < 0) return stopWalk(a, TUK_ERR_READ);
        if (got != want) return stopWalk(a, TUK_ERR_TRUNCATED);
        EntryHeader e;
        switch (parseEntryHeader(block + 1, type, block[0], &e)) {
            case HEADER_OK:
                break;
            case HEADER_BAD_SUM:
                return stopWalk(a, TUK_ERR_HEADER_SUM);
            case HEADER_BAD_SIZE:
                return stopWalk(a, TUK_ERR_HEADER_SIZE);
        }
        const unsigned method = e.method & METHOD_MASK;
        // Stored data is the file itself: any other size is a damaged header.
        if (method == METHOD_STORED && e.compressedSize != e.originalSize)
            return stopWalk(a, TUK_ERR_HEADER_SIZE);

        const std::size_t nameLength = static_cast<std::size_t>(type) - FIXED_HEADER_SIZE;
        static_assert(TUK_NAME_MAX == MAX_NAME_LENGTH);
        std::memcpy(entry->name, e.name, nameLength);
        entry->name[nameLength] = '\0';
        entry->name_length = nameLength;
        entry->method = method;
        entry->compressed_size = e.compressedSize;
        entry->original_size = e.originalSize;
        entry->crc = e.crc;
        entry->dos_time = e.time;
        entry->dos_date = e.date;
        entry->attributes = e.attributes;
        entry->data_offset = at + 2 + type;
        a->next = entry->data_offset + e.compressedSize;
        // The entry is given; the walk ends after it when its data runs past the source.
        if (a->next > a->size) a->walkStatus = TUK_ERR_TRUNCATED;
        return TUK_OK;
    }
}

}  // extern "C"
