// Reading and writing archive blocks: the archive header, entry headers with their sum,
// copying and skipping entries and special blocks, and checksummed writes.
#pragma once
#include <cstdint>

#include "dos/file.h"

enum HeaderCheck : std::uint8_t;  // archive/entry_parse.h

// Folds the bytes into *crc, then writes them. Returns the count written.
std::uint32_t writeCounted(const void* data, std::uint32_t n, DosFile* out, std::uint32_t* crc);
// Header sum of currentEntry as writeEntryHeader would write it.
std::uint8_t headerSumOf();
// Reads the next block from inArchive. Returns 0 (end, end of input, or a pending break),
// 1..18 (comment or special block; input stands after the type byte), or the header length of
// an entry (currentEntry filled and checked, input at its first data byte). Stops the program
// with exit code 19 (header sum) or 20 (compressed size > original size).
int readBlock();
// readBlock for a caller that has work of earlier entries to finish before the run may end: a
// header that fails its checks gives BLOCK_END with the failed check in *check (HEADER_OK
// otherwise), and failHeaderCheck then ends the program as readBlock would have.
int readBlockChecked(HeaderCheck* check);
[[noreturn]] void failHeaderCheck(HeaderCheck check);
// Writes currentEntry's header (length byte, sum byte, header) to outArchive.
void writeEntryHeader();
// Writes the header of currentEntry and copies its data unchanged from inArchive to outArchive.
// Short read: "Can't read" archiveName, 5; short write: "Can't write" ("temp arcfile"), 3.
void copyEntry(const char* archiveName);
// Reads the u16 length of a special block and moves inArchive past it.
void skipSpecialBlock();
// Moves inArchive forward by n bytes.
void skipBytes(std::uint32_t n);
// Positions f at the archive behind a stub: reads the first SFX_SCAN_SIZE bytes (through
// `scratch`, at least that big) and seeks to the first signature at offset 1 or later.
// False when there is none.
bool seekArchiveBehindStub(DosFile* f, unsigned char* scratch);
// Reads and checks the archive header from inArchive. Returns -1 when the signature is missing,
// otherwise the hostSystem byte.
int readArchiveHeader();
