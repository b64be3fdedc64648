// Sizes that the DOS services layer and everything above it agree on.
// Host paths get the host's room; limits that belong to the archive format live in archive/.
#pragma once
#include <cstdint>

// Room for one host path, terminator included, wherever a DOS path buffer would cut it.
constexpr int DOS_PATH_MAX = 4096;
