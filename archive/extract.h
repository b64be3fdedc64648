// Extracting (x, e), displaying (p) and testing (t) the current entry.
#pragma once

void extractEntry();
void testEntry();
// True when the file may be written; otherwise shows "\rSkipped " and skips the entry's data.
bool mayOverwrite(const char* outputPath);
