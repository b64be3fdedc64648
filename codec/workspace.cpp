// The work state shared by the entry operations and the codec: the one 32 KB window, the two
// working byte counters and the store/comment flags.
#include "codec/workspace.h"

std::uint8_t window[WINDOW_SIZE];
std::uint32_t plainBytes;
std::uint32_t packedBytes;
bool squeezeFailed;
bool inputInWindow;
std::uint32_t inputCrc;
