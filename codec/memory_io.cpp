// Coding in memory: reading a caller's bytes, writing into a buffer that grows by doubling, and
// whole streams squeezed or decoded from memory.
#include "codec/memory_io.h"

#include <cstdlib>
#include <cstring>

#include "codec/decode.h"
#include "codec/squeeze.h"

namespace {

std::int32_t readMemory(void* user, std::uint8_t* buf, std::uint32_t n) {
    MemoryInput* in = static_cast<MemoryInput*>(user);
    // Counts the bytes left from pos to size, so a reader at the end copies nothing and returns 0.
    const std::uint32_t left = in->size - in->pos;
    if (n > left) n = left;
    if (in->readLimit != 0 && n > in->readLimit) n = in->readLimit;
    if (n > 0) std::memcpy(buf, in->data + in->pos, n);
    in->pos += n;
    return static_cast<std::int32_t>(n);
}

bool writeMemory(void* user, const std::uint8_t* data, std::uint32_t n) {
    MemoryOutput* out = static_cast<MemoryOutput*>(user);
    // Summed in 64 bits so that a size near UINT32_MAX plus n cannot wrap around before the
    // checks.
    const std::uint64_t need = static_cast<std::uint64_t>(out->size) + n;
    if (need > UINT32_MAX || (out->limit != 0 && need > out->limit)) return false;
    if (need > out->capacity) {
        // Grows to at least 4096 bytes, otherwise doubles until need fits: capacity 0 with need
        // 5000 gives 4096, then 8192.
        std::uint64_t grown =
            out->capacity < 4096 ? 4096 : 2 * static_cast<std::uint64_t>(out->capacity);
        while (grown < need) grown *= 2;
        // The cap still covers need, since need was checked against UINT32_MAX above.
        if (grown > UINT32_MAX) grown = UINT32_MAX;
        void* p = std::realloc(out->data, static_cast<std::size_t>(grown));
        // When realloc fails, the old buffer, size and capacity stay as they were.
        if (p == nullptr) return false;
        out->data = static_cast<std::uint8_t*>(p);
        out->capacity = static_cast<std::uint32_t>(grown);
    }
    if (n > 0) std::memcpy(out->data + out->size, data, n);
    out->size += n;
    return true;
}

}  // namespace

CodecReader memoryReader(MemoryInput* in) {
    return CodecReader{readMemory, in};
}

CodecWriter memoryWriter(MemoryOutput* out) {
    return CodecWriter{writeMemory, out};
}

void memoryOutputFree(MemoryOutput* out) {
    std::free(out->data);
    out->data = nullptr;
    // With data null and capacity 0, the next write starts a new buffer through realloc.
    out->size = 0;
    out->capacity = 0;
}

CodecStatus squeezeFromMemory(Squeezer* s, const SqueezeOptions* options, MemoryInput* in,
                              const CodecWriter* writer, SqueezeTotals* totals) {
    const CodecReader reader = memoryReader(in);
    // The stream's length is the bytes left from in->pos, so an input already partly read is
    // squeezed from there on.
    return squeezeStream(s, options, in->size - in->pos, &reader, writer, nullptr, totals);
}

CodecStatus unsqueezeFromMemory(Unsqueezer* u, int method, MemoryInput* in, std::uint32_t size,
                                const CodecWriter* writer) {
    const CodecReader reader = memoryReader(in);
    return unsqueezeStream(u, method, in->size - in->pos, size, &reader, writer, nullptr);
}
