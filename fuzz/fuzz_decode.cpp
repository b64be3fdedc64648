// libFuzzer target: arbitrary bytes decoded as a compressed stream from a memory stream. The
// first byte picks the method (low two bits) and the output size (the other six); the rest is
// the stream. A corrupt stream returns through the decoder's fuzz-build jump; anything else the
// decoder does wrong (reads or writes outside its tables, a wrong end position) is a crash.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>

#include "archive/streams.h"
#include "codec/decode.h"
#include "codec/stream_tables.h"
#include "codec/workspace.h"
#include "dos/file.h"

namespace {
// Output sizes up to 63 * 1543 + 1 bytes: three chunks, the last one partial.
constexpr std::uint32_t SIZE_STEP = 1543;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int method = 1 + (data[0] & 3);
    const std::uint32_t outSize = (data[0] >> 2) * SIZE_STEP + 1;
    const std::uint32_t streamSize = static_cast<std::uint32_t>(size - 1);

    DosFile* in = dosMemOpen(data + 1, streamSize);
    inArchive = in;
    packedBytes = streamSize;
    static std::jmp_buf corrupt;
    decodeCorruptJump = &corrupt;
    if (setjmp(corrupt) == 0) {
        unsqueezeStart(method);
        for (std::uint32_t left = outSize; left > 0;) {
            const std::uint32_t n = left < WINDOW_SIZE ? left : WINDOW_SIZE;
            unsqueeze(n);
            left -= n;
        }
        unsqueezeFinish();
        // The stream is used up exactly: nothing of it is left and nothing after it was taken.
        if (packedBytes != 0 || dosGetc(in) != -1) std::abort();
    }
    decodeCorruptJump = nullptr;
    dosClose(in);
    inArchive = nullptr;
    return 0;
}
