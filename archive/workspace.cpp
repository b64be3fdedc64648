// The work state of the entry operations: the one 32 KB copy buffer and the two working byte
// counters.
#include "archive/workspace.h"

std::uint8_t window[WINDOW_SIZE];
std::uint32_t plainBytes;
std::uint32_t packedBytes;
