// The options of the archive operations, taken from settings: the switches' bits and fields
// become the plain records the archive layer takes as arguments.
#include "frontend/options.h"

#include "frontend/settings.h"

namespace {

Overwrite overwriteMode() {
    switch (settings.flags & OVERWRITE_MASK) {
        case OVERWRITE_NEWER:
            return Overwrite::NEWER;
        case OVERWRITE_ASK:
            return Overwrite::ASK;
        default:  // o1, also when given with o2
            return Overwrite::ALWAYS;
    }
}

}  // namespace

PathMode storedPathMode() {
    switch (settings.flags & PATH_MASK) {
        case PATH_SKIP_FIRST:
            return PathMode::SKIP_FIRST;
        case PATH_FULL:
            return PathMode::FULL;
        case PATH_NAME_ONLY:
            return PathMode::NAME_ONLY;
        default:
            return PathMode::AS_GIVEN;
    }
}

AddOptions addOptions() {
    return AddOptions{
        settings.method,  settings.speed,          (settings.flags & FLAG_XPAND) != 0,
        storedPathMode(), settings.copyExtensions, (settings.flags & FLAG_TERSE) != 0};
}

ExtractOptions extractOptions(Overwrite* mode) {
    *mode = overwriteMode();
    return ExtractOptions{settings.command, mode, settings.destDir, settings.archiveName,
                          (settings.flags & FLAG_TERSE) != 0};
}

void keepOverwriteMode(Overwrite mode) {
    if (mode == overwriteMode()) return;
    const std::uint16_t bits = mode == Overwrite::ALWAYS ? OVERWRITE_ALWAYS
                               : mode == Overwrite::ASK  ? OVERWRITE_ASK
                                                         : OVERWRITE_NEWER;
    settings.flags = static_cast<std::uint16_t>((settings.flags & ~OVERWRITE_MASK) | bits);
}
