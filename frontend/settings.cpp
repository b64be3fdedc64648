// The Settings instance of the front end, and its defaults.
// Owns: settings.
#include "frontend/settings.h"

#include <cstring>

namespace {

// The default list is spelled out once here so that the static instance can be
// constant-initialised.
#define TUK_DEFAULT_COPY_EXTENSIONS ".ARC.ARJ.LZH.PAK.TUK.ZIP.ZOO"

constexpr bool sameText(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
static_assert(sameText(TUK_DEFAULT_COPY_EXTENSIONS, DEFAULT_COPY_EXTENSIONS));
static_assert(sizeof(TUK_DEFAULT_COPY_EXTENSIONS) <= COPY_EXTENSIONS_MAX + 1);

}  // namespace

Settings settings = {
    .command = 0,
    .switchChar = '-',
    .archiveName = {},
    .flags = 0,
    .method = 4,
    .afterDate = 0,
    .afterTime = 0,
    .beforeDate = 0xFFFF,
    .beforeTime = 0xFFFF,
    .destDir = {},
    .copyExtensions = TUK_DEFAULT_COPY_EXTENSIONS,
    .matchAll = false,
    .speed = '5',
};

void resetSettings() {
    std::memset(&settings, 0, sizeof settings);
    settings.switchChar = '-';
    settings.method = 4;
    settings.speed = '5';
    settings.beforeDate = 0xFFFF;
    settings.beforeTime = 0xFFFF;
    std::memcpy(settings.copyExtensions, TUK_DEFAULT_COPY_EXTENSIONS,
                sizeof TUK_DEFAULT_COPY_EXTENSIONS);
}
