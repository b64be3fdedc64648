// The archive comment: writing a new comment block and reading (copying, showing, checking) one.
#pragma once
#include <cstdint>

constexpr const char* COMMENT_SOURCE_CONSOLE = "CON";

// Reads the text named by currentEntry.name ("CON": standard input) and writes a comment block
// at outArchive's end, squeezed with method (0: stored), speed and the text rule. Returns 1 when
// written, 0 when a break was pending.
int writeComment(int method, int speed, bool textRule);
// Called right after readBlock returned 1: reads the comment block of inArchive (named
// archiveName in messages), shows it and checks its CRC; with `copy` (a, u and d) the block also
// goes to outArchive.
void readComment(bool copy, const char* archiveName);
// The text of the comment that readComment just read (code page 437, LF line ends) and its
// length (0 when it could not be decoded). Valid until the work window or the decoder is used
// again.
const char* commentTextRead(std::uint32_t* length);
