// Drives the codec from memory in tests (see support_codec.h).
#include "tests/support_codec.h"

#include <algorithm>
#include <cstring>

#include "archive/crc32.h"
#include "archive/streams.h"
#include "codec/decode.h"
#include "codec/squeeze.h"
#include "codec/workspace.h"
#include "console/settings.h"

SqueezeResult squeezeMemory(const std::vector<std::uint8_t>& input, int method, int level,
                            bool xpandFlag, bool inWindow) {
    crc32Init();
    settings.method = static_cast<std::int16_t>(method);
    if (xpandFlag) settings.flags |= FLAG_XPAND;
    else settings.flags &= static_cast<std::uint16_t>(~FLAG_XPAND);
    setSpeedLevel(level);
    static const std::uint8_t none = 0;
    inFile = dosMemOpen(input.empty() ? &none : input.data(), static_cast<std::uint32_t>(input.size()));
    outArchive = dosMemCreate();
    crcRegister = 0xFFFFFFFFu;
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
    r.crc = ~crcRegister;
    dosClose(outArchive);
    dosClose(inFile);
    outArchive = nullptr;
    inFile = nullptr;
    settings.flags &= static_cast<std::uint16_t>(~FLAG_XPAND);
    return r;
}

std::vector<std::uint8_t> unsqueezeMemory(const std::vector<std::uint8_t>& stream, int method,
                                          std::uint32_t size) {
    static const std::uint8_t none = 0;
    inArchive = dosMemOpen(stream.empty() ? &none : stream.data(),
                           static_cast<std::uint32_t>(stream.size()));
    packedBytes = static_cast<std::uint32_t>(stream.size());
    unsqueezeStart(method);
    std::vector<std::uint8_t> out;
    std::uint32_t left = size;
    while (left > 0) {
        std::uint32_t chunk = std::min<std::uint32_t>(left, WINDOW_SIZE);
        unsqueeze(chunk);
        out.insert(out.end(), window, window + chunk);
        left -= chunk;
    }
    dosClose(inArchive);
    inArchive = nullptr;
    return out;
}

std::vector<std::uint8_t> bytesOf(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}
