// Creating the directories on the way to an output file (extraction and the self-extractor).
#include "archive/make_dirs.h"

#include <cstring>

#include "dos/dir.h"

void makeParentDirs(char* path, char sep) {
    char* last = std::strrchr(path, sep);
    if (last == nullptr || last == path || last[-1] == ':') return;
    *last = '\0';
    makeParentDirs(path, sep);
    dosMkdir(path);  // fails harmlessly when the directory exists
    *last = sep;
}
