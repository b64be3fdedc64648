// Extracting (x, e), displaying (p) and testing (t) the current entry.
#pragma once

#include "dos/out_file.h"

void extractEntry();
void testEntry();
// True when the output file found at out may be written; otherwise shows "\rSkipped " and skips
// the entry's data.
bool mayOverwrite(const DosOutFile* out);
