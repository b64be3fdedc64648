// Host descriptors read by offset and written whole: the calls of the library interface into
// the host. Interrupted calls are repeated; nothing is kept between calls.
#include "dos/fd_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int dosFdOpenRead(const char* path) {
    int fd;
    do fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void dosFdClose(int fd) {
    if (fd >= 0) close(fd);
}

std::int64_t dosFdSize(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t dosFdReadAt(int fd, void* buf, std::uint32_t n, std::int64_t offset) {
    auto* p = static_cast<unsigned char*>(buf);
    std::uint32_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::uint32_t>(got);
    }
    return done;
}

bool dosFdWriteAll(int fd, const void* data, std::uint32_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<std::uint32_t>(put);
    }
    return true;
}
