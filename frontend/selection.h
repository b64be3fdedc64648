// File selection: the file-spec and skip-spec tables, list files, the directory search of
// a and u with its filters, and the wildcard matcher used for every name test.
#pragma once

// Both tables grow as they fill: memory in proportion to the files of the run.
extern char** fileSpecs;
extern int fileSpecCount;
extern char** skipSpecs;
extern int skipSpecCount;

void collectFileSpecs(bool expand, int argc, char** argv);
void expandFileSpec(const char* spec);
bool addFileSpec(const char* text, const char* suffix);  // false: stop
// The name to open the file of spec i (0-based) by: the spec, or the same file as the directory
// search found it spelt on disk, which reaches it without another name lookup.
const char* specOpenName(int i);
bool addSkipSpec(const char* text);   // false: stop
bool matchSpec(const char* pattern);  // against currentEntry.name
int selectEntry();                    // 1-based spec position, or 0
bool isSkipped();
void freeSpecTables();
