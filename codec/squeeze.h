// The encoder driver: the input ring, the hash chains, the lazy choice between literal and
// match, and the speed levels of switch q.
#pragma once
#include <cstdint>

// Compresses size bytes (from inFile, or from window[MAX_MATCH..] when inputInWindow is set)
// into one stream on outArchive. See workspace.h for the counters and flags it leaves.
void squeeze(std::uint32_t size);
// Sets the chain budget from the character after q ('5' is the default).
void setSpeedLevel(int c);
// Reads up to n bytes of inFile into buffer, counting plainBytes and the CRC. Belongs to the
// adding side (archive/add.cpp), which keeps a file's reads within its length taken at open.
std::uint32_t readCounted(std::uint8_t* buffer, std::uint32_t n);
