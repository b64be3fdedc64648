// The library's compressed streams in memory: a buffer squeezed into one stream of method 1..4,
// and a stream decoded back into a buffer. Each call allocates its own codec context, so calls
// from separate threads never share state.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "api/api_source.h"
#include "codec/decode.h"
#include "codec/memory_io.h"
#include "codec/squeeze.h"
#include "codec/stream_tables.h"

namespace {

// The speed character of tuk's switch q for a level of the interface.
constexpr int INFINITY_SIGN = 0xEC;  // -q followed by the infinity sign of code page 437

// Output into the caller's buffer of `cap` bytes; a write past its end fails.
struct Buffer {
    unsigned char* data;
    std::size_t cap;
    std::size_t filled;
    bool overflow;
};

bool bufferWrite(void* user, const std::uint8_t* data, std::uint32_t n) {
    auto* b = static_cast<Buffer*>(user);
    if (n > b->cap - b->filled) {
        b->overflow = true;
        return false;
    }
    if (n > 0) std::memcpy(b->data + b->filled, data, n);
    b->filled += n;
    return true;
}

}  // namespace

extern "C" {

int tuk_squeeze(int method, int level, unsigned flags, const void* in, size_t in_size, void* out,
                size_t out_cap, size_t* out_size) {
    if (out_size != nullptr) *out_size = 0;
    if (method < TUK_METHOD_MIN || method > TUK_METHOD_MAX) return TUK_ERR_ARGUMENT;
    if (level < TUK_LEVEL_SMALLEST || level > TUK_LEVEL_EXHAUSTIVE) return TUK_ERR_ARGUMENT;
    if ((flags & ~static_cast<unsigned>(TUK_SQUEEZE_TEXT_RULE)) != 0) return TUK_ERR_ARGUMENT;
    if ((in == nullptr && in_size != 0) || (out == nullptr && out_cap != 0) || out_size == nullptr)
        return TUK_ERR_ARGUMENT;
    if (in_size > UINT32_MAX) return TUK_ERR_ARGUMENT;
    Squeezer* s = squeezerCreate(BLOCK_MAX);
    if (s == nullptr) return TUK_ERR_NO_MEMORY;
    const SqueezeOptions options{method,
                                 level == TUK_LEVEL_EXHAUSTIVE ? INFINITY_SIGN : '0' + level,
                                 (flags & TUK_SQUEEZE_TEXT_RULE) != 0};
    MemoryInput input{static_cast<const std::uint8_t*>(in), static_cast<std::uint32_t>(in_size), 0};
    unsigned char none;
    Buffer buffer{out != nullptr ? static_cast<unsigned char*>(out) : &none, out_cap, 0, false};
    const CodecWriter writer{bufferWrite, &buffer};
    SqueezeTotals totals{};
    const CodecStatus status = squeezeFromMemory(s, &options, &input, &writer, &totals);
    squeezerFree(s);
    // The stream is abandoned as soon as it would not be shorter than the data, which may come
    // before the buffer runs out: then storing the data is the answer, whatever the buffer.
    if (totals.stored && status == CODEC_OK) return TUK_ERR_NO_GAIN;
    if (buffer.overflow) return TUK_ERR_BUFFER;
    if (status != CODEC_OK) return statusOfCodec(status);
    *out_size = buffer.filled;
    return TUK_OK;
}

int tuk_unsqueeze(int method, const void* in, size_t in_size, void* out, size_t out_size) {
    if (method < TUK_METHOD_MIN || method > TUK_METHOD_MAX) return TUK_ERR_ARGUMENT;
    if ((in == nullptr && in_size != 0) || (out == nullptr && out_size != 0))
        return TUK_ERR_ARGUMENT;
    if (in_size > UINT32_MAX || out_size > UINT32_MAX) return TUK_ERR_ARGUMENT;
    auto* u = static_cast<Unsqueezer*>(std::malloc(sizeof(Unsqueezer)));
    if (u == nullptr) return TUK_ERR_NO_MEMORY;
    unsigned char none;
    Buffer buffer{out != nullptr ? static_cast<unsigned char*>(out) : &none, out_size, 0, false};
    const CodecWriter writer{bufferWrite, &buffer};
    MemoryInput input{static_cast<const std::uint8_t*>(in), static_cast<std::uint32_t>(in_size), 0};
    const CodecStatus status =
        unsqueezeFromMemory(u, method, &input, static_cast<std::uint32_t>(out_size), &writer);
    std::free(u);
    return statusOfCodec(status);
}

}  // extern "C"
