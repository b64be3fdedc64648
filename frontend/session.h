// The archive session driver: one command on one archive, from title line to result line.
#pragma once

// Names of the two temporary files; their first character is cleared when not in use.
extern char tempArchiveName[];  // "$TKAR$TK.TUK"
extern char flagListName[];     // "$TK$$KT$.LST"

void runArchiveSession(int commandIndex, int argc, char** argv);
void closeSessionFiles();
