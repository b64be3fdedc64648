// Drives the codec from memory in tests (see support_codec.h).
#include "tests/support_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/crc32.h"
#include "archive/streams.h"
#include "codec/decode.h"
#include "codec/memory_io.h"
#include "codec/squeeze.h"
#include "codec/workspace.h"
#include "console/settings.h"

SqueezeResult squeezeMemory(const std::vector<std::uint8_t>& input, int method, int level,
                            bool xpandFlag, bool inWindow) {
    crc32Init();
    settings.method = static_cast<std::int16_t>(method);
    if (xpandFlag)
        settings.flags |= FLAG_XPAND;
    else
        settings.flags &= static_cast<std::uint16_t>(~FLAG_XPAND);
    setSpeedLevel(level);
    static const std::uint8_t none = 0;
    inFile =
        dosMemOpen(input.empty() ? &none : input.data(), static_cast<std::uint32_t>(input.size()));
    outArchive = dosMemCreate();
    inputCrc = 0;
    squeezeFailed = false;
    packedBytes = 0;
    if (inWindow) {
        std::memset(window, 0, sizeof window);
        std::memcpy(window + MAX_MATCH, input.data(), input.size());
        plainBytes = static_cast<std::uint32_t>(input.size());
        inputInWindow = true;
    } else {
        plainBytes = 0;
        inputInWindow = false;
    }
    squeeze(static_cast<std::uint32_t>(input.size()));
    dosFlush(outArchive);
    SqueezeResult r;
    std::uint32_t n = 0;
    const unsigned char* data = dosMemData(outArchive, &n);
    r.stream.assign(data, data + n);
    r.failed = squeezeFailed;
    r.plainBytes = plainBytes;
    r.packedBytes = packedBytes;
    r.crc = inputCrc;
    dosClose(outArchive);
    dosClose(inFile);
    outArchive = nullptr;
    inFile = nullptr;
    settings.flags &= static_cast<std::uint16_t>(~FLAG_XPAND);
    return r;
}

std::vector<std::uint8_t> unsqueezeMemory(const std::vector<std::uint8_t>& stream, int method,
                                          std::uint32_t size) {
    MemoryInput in{stream.data(), static_cast<std::uint32_t>(stream.size()), 0};
    const CodecReader reader = memoryReader(&in);
    auto u = std::make_unique<Unsqueezer>();
    unsqueezeStart(u.get(), method, static_cast<std::uint32_t>(stream.size()), &reader);
    std::vector<std::uint8_t> out;
    std::uint32_t left = size;
    while (left > 0) {
        std::uint32_t chunk = std::min<std::uint32_t>(left, WINDOW_SIZE);
        if (unsqueezeChunk(u.get(), chunk) != CODEC_OK) break;
        out.insert(out.end(), u->window, u->window + chunk);
        left -= chunk;
    }
    unsqueezeFinish(u.get());
    return out;
}

std::vector<std::uint8_t> bytesOf(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}
