// The open archive streams of one run (input archive, temporary archive, file being added) and
// the count of failed checks, and the decoder context of the run. The driver opens and closes the
// streams; this file only holds them.
#include "archive/streams.h"

DosFile* inArchive;
DosFile* outArchive;
DosFile* inFile;
std::uint32_t errorCount;
Unsqueezer unsqueezer;
char pathSep = '/';
char foreignSep = '\\';
