// libFuzzer target: arbitrary bytes opened as an archive through the library (tuk/tuk.h), as any
// program reading archives would: the signature (or the search behind a stub), the entry walk,
// the comment, and every entry read into a buffer and tested, with its CRC checked. Every call
// must return a status; a second walk after a rewind must tell the same, entry for entry.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tuk/tuk.h"

namespace {

// Entries larger than this are only tested, not read into a buffer.
constexpr std::uint32_t READ_LIMIT = 1u << 20;

void check(bool ok) {
    if (!ok) std::abort();
}

bool knownStatus(int status) {
    return status >= TUK_OK && status <= TUK_ERR_NO_GAIN;
}

// Everything one walk says, as text: each entry with the status of reading and testing it, the
// comment, and the status that ended the walk.
std::string walk(tuk_archive* a, std::size_t size) {
    std::string said;
    tuk_entry e;
    int status;
    while ((status = tuk_archive_next(a, &e)) == TUK_OK) {
        check(e.name_length <= TUK_NAME_MAX && e.name[e.name_length] == '\0');
        check(e.method <= 15);
        check(e.data_offset <= size);
        int read = TUK_ERR_BUFFER;
        if (e.original_size <= READ_LIMIT) {
            void* buf = std::malloc(e.original_size + 1);
            read = tuk_entry_read(a, &e, buf, e.original_size);
            std::free(buf);
        }
        const int tested = tuk_entry_test(a, &e);
        check(knownStatus(read) && knownStatus(tested) && tested != TUK_ERR_BUFFER);
        if (read != TUK_ERR_BUFFER) check(read == tested);
        said += std::string(e.name, e.name_length) + " " + std::to_string(e.method) + " " +
                std::to_string(tested) + "\n";
    }
    check(status == TUK_END || (status > TUK_END && knownStatus(status)));
    // The walk stays ended.
    check(tuk_archive_next(a, &e) == status);
    const char* text = nullptr;
    std::size_t length = 0;
    const int comment = tuk_archive_comment(a, &text, &length);
    check(knownStatus(comment) && text != nullptr && length <= TUK_COMMENT_MAX);
    check(text[length] == '\0');
    said += "comment " + std::to_string(comment) + " " + std::string(text, length) + "\n";
    return said + "end " + std::to_string(status) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1u << 20) return 0;
    tuk_archive* a = nullptr;
    const int opened = tuk_archive_open_memory(&a, data, size);
    check(knownStatus(opened));
    if (opened != TUK_OK) {
        check(a == nullptr);
        return 0;
    }
    check(tuk_archive_offset(a) < size);
    const std::string first = walk(a, size);
    check(tuk_archive_rewind(a) == TUK_OK);
    check(walk(a, size) == first);
    tuk_archive_close(a);
    return 0;
}
