// Adding one file as a new entry at the end of the output archive.
#pragma once
#include <cstdint>

// Adds the file named by currentEntry.name. With replacing set, inArchive stands at the old
// entry's data and is moved past it once the file is open. Returns 1 when written, 0 when the
// file could not be opened or cannot be stored (reported on standard error; nothing written).
int addEntry(int replacing);
// Copies inFile from its start into outArchive, counting and checksumming.
void storeData(std::uint32_t length);
// Absolute DOS path of path ("C:" + directory + path, normalised). capacity 0 means 80.
// Returns buffer (allocated zero-filled when null), or nullptr on failure.
char* fullPathOf(const char* path, int capacity, char* buffer);
