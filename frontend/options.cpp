// The options of the archive operations, taken from settings: the switches' bits and fields
// become the plain records the archive layer takes as arguments.
#include "frontend/options.h"

#include "console/settings.h"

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
