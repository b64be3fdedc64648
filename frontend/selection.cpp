// File selection: owns the file-spec and skip-spec tables, reads "@" list files, searches the
// disk for the files of a and u (with the attribute, date and skip filters), and holds the one
// wildcard matcher that every name test of the program goes through.
#include "frontend/selection.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/format.h"
#include "archive/streams.h"
#include "console/conout.h"
#include "console/dos_settings.h"
#include "console/fatal.h"
#include "console/settings.h"
#include "console/textout.h"
#include "dos/dir.h"
#include "dos/file.h"
#include "dos/limits.h"
#include "dos/names.h"

char** fileSpecs = nullptr;
int fileSpecCount = 0;
char** skipSpecs = nullptr;
int skipSpecCount = 0;

namespace {

// Attribute mask of the directory search: every kind of entry (hidden, system, directories).
constexpr std::uint8_t FIND_ALL = 0xFF;
// List files may name further list files; a list that (directly or not) names itself would
// otherwise recurse until the host runs out of descriptors. Deeper lists are not opened.
constexpr int LIST_NESTING_MAX = 32;

int listDepth = 0;

// The directories of the subdirectory search from the spec's own directory down to the one
// being searched. A directory reached again below itself (through a symbolic link) is a loop.
// Every level adds at least a name and a separator to a path of DOS_PATH_MAX bytes.
constexpr int SEARCH_DEPTH_MAX = DOS_PATH_MAX / 2;
const char* searchChain[SEARCH_DEPTH_MAX];
int searchDepth = 0;

[[noreturn]] void outOfMemory() {
    fatalError("Out of memory", "", EXIT_MEMORY);
}

void* allocOrDie(std::size_t size) {
    void* p = std::malloc(size);
    if (p == nullptr) outOfMemory();
    return p;
}

bool hasWildcard(const char* s) {
    return std::strpbrk(s, "*?") != nullptr;
}

// The one gate for names that come from outside and are about to become a working path: true
// when the parts fit into one host path.
bool pathFits(std::size_t a, std::size_t b, std::size_t c) {
    return a + b + c < DOS_PATH_MAX;
}

// Every warning about a file or spec that is left out is followed by one errorCount += 1 at its
// site (the run then ends with "Errors found"); a directory reached again is not counted, since
// its files are found on the other way.
void warnSkipped(const char* what, const char* text, const char* suffix) {
    errText(what);
    errText(text);
    errText(suffix);
    errText("\n");
}

void warnTableFull(const char* kind, int capacity, const char* text, const char* suffix) {
    errText("Too many ");
    errText(kind);
    errText("-spec (");
    errText(unsignedString(static_cast<std::uint32_t>(capacity)));
    warnSkipped("). Skipped ", text, suffix);
    errorCount += 1;
}

// One open list file. open() fails (and says nothing) when the file cannot be opened, or when
// lists are nested too deep, which is reported once on standard error.
struct ListFile {
    DosFile* file = nullptr;
    char* line = nullptr;

    bool open(const char* name) {
        if (listDepth >= LIST_NESTING_MAX) {
            warnSkipped("List files nested too deep. Skipped @", name, "");
            errorCount += 1;
            return false;
        }
        file = dosOpen(name, DOS_READ_TEXT);
        if (file == nullptr) return false;
        line = static_cast<char*>(allocOrDie(DOS_PATH_MAX + 1));
        ++listDepth;
        return true;
    }
    // The next line without its newline, or nullptr at the end. A line too long for a host
    // path is passed over with a warning, never cut.
    const char* next() {
        for (;;) {
            if (dosReadLine(file, line, DOS_PATH_MAX + 1) == nullptr) return nullptr;
            std::size_t n = std::strlen(line);
            if (n > 0 && line[n - 1] == '\n') {
                line[n - 1] = '\0';
                return line;
            }
            if (n < DOS_PATH_MAX) return line;  // the last line, without a newline
            int c;
            do c = dosGetc(file);
            while (c != '\n' && c != -1);
            line[40] = '\0';
            warnSkipped("Line too long in list file. Skipped ", line, "...");
            errorCount += 1;
        }
    }
    void close() {
        if (file == nullptr) return;
        dosClose(file);
        std::free(line);
        file = nullptr;
        --listDepth;
    }
};

bool entryOutsideDateLimits(std::uint16_t date, std::uint16_t time) {
    if ((settings.flags & FLAG_AFTER) &&
        (date < settings.afterDate || (date == settings.afterDate && time < settings.afterTime)))
        return true;
    if ((settings.flags & FLAG_BEFORE) &&
        (date > settings.beforeDate || (date == settings.beforeDate && time > settings.beforeTime)))
        return true;
    return false;
}

bool anySkipSpecMatches() {
    for (int i = 0; i < skipSpecCount; ++i)
        if (skipSpecs[i][0] != '\0' && matchSpec(skipSpecs[i])) return true;
    return false;
}

// Takes or rejects one file found on disk: archive-bit filter, date limits, skip specs.
bool acceptFoundFile(const char* dirPart, const DosFind* found) {
    if ((settings.flags & FLAG_ONLY_ARCH_SET) && !(found->attributes & DOS_ATTR_ARCHIVE))
        return false;
    if ((settings.flags & FLAG_ONLY_ARCH_CLEAR) && (found->attributes & DOS_ATTR_ARCHIVE))
        return false;
    if (entryOutsideDateLimits(found->date, found->time)) return false;
    if (settings.flags & FLAG_HAVE_SKIPS) {
        // The skip specs are upper case already; the directory part is still as typed, so it
        // is compared upper-cased like the file spec it will become.
        std::size_t d = std::strlen(dirPart);
        std::memcpy(currentEntry.name, dirPart, d);
        std::strcpy(currentEntry.name + d, found->name);
        upcaseName(currentEntry.name);
        if (anySkipSpecMatches()) return false;
    }
    return true;
}

// A directory named the way the host lookup understands it: "." for the current directory,
// no trailing separator except at the root.
void directoryKey(const char* dir, std::size_t len, char* out) {
    if (len == 0) {
        std::strcpy(out, ".");
        return;
    }
    std::memcpy(out, dir, len);
    if (len > 1 && (dir[len - 1] == '/' || dir[len - 1] == '\\') && dir[len - 2] != ':') --len;
    out[len] = '\0';
}

bool reachedBefore(const char* dir) {
    for (int i = 0; i < searchDepth; ++i)
        if (dosSameFile(dir, searchChain[i])) return true;
    return false;
}

}  // namespace

bool addFileSpec(const char* text, const char* suffix) {
    if (text[0] == '@') {
        ListFile list;
        if (!list.open(text + 1)) return false;
        bool goOn = true;
        while (const char* line = list.next()) {
            if (hasWildcard(line)) settings.matchAll = true;
            if (!addFileSpec(line, "")) {
                goOn = false;
                break;
            }
        }
        list.close();
        return goOn;
    }
    if (fileSpecs == nullptr)
        fileSpecs = static_cast<char**>(allocOrDie(sizeof(char*) * FILE_SPEC_MAX));
    if (fileSpecCount >= FILE_SPEC_MAX) {
        warnTableFull("file", FILE_SPEC_MAX, text, suffix);
        return false;
    }
    std::size_t t = std::strlen(text), s = std::strlen(suffix);
    // Every spec is later copied into the current name, which holds one host path.
    if (!pathFits(t, s, 0)) {
        warnSkipped("Path too long. Skipped ", text, suffix);
        errorCount += 1;
        return true;
    }
    char* joined = static_cast<char*>(allocOrDie(t + s + 1));
    std::memcpy(joined, text, t);
    std::memcpy(joined + t, suffix, s + 1);
    for (int i = 0; i < fileSpecCount; ++i) {
        if (std::strcmp(fileSpecs[i], joined) == 0) {
            std::free(joined);
            return true;
        }
    }
    fileSpecs[fileSpecCount++] = joined;
    return true;
}

bool addSkipSpec(const char* text) {
    if (text[0] == '@') {
        ListFile list;
        if (!list.open(text + 1)) return false;
        bool goOn = true;
        while (const char* line = list.next()) {
            if (!addSkipSpec(line)) {
                goOn = false;
                break;
            }
        }
        list.close();
        return goOn;
    }
    if (skipSpecs == nullptr)
        skipSpecs = static_cast<char**>(allocOrDie(sizeof(char*) * SKIP_SPEC_MAX));
    if (skipSpecCount >= SKIP_SPEC_MAX) {
        warnTableFull("skip", SKIP_SPEC_MAX, text, "");
        return false;
    }
    std::size_t t = std::strlen(text);
    char* copy = static_cast<char*>(allocOrDie(t + 1));
    std::memcpy(copy, text, t + 1);
    settings.flags |= FLAG_HAVE_SKIPS;
    skipSpecs[skipSpecCount++] = copy;
    return true;
}

void expandFileSpec(const char* spec) {
    if (spec[0] == '@') {
        ListFile list;
        if (!list.open(spec + 1)) return;
        while (const char* line = list.next()) {
            if (hasWildcard(line)) settings.matchAll = true;
            expandFileSpec(line);
        }
        list.close();
        return;
    }
    if (!hasWildcard(spec)) {
        addFileSpec(spec, "");
        return;
    }
    // Split parts, the working path and the search record; heap, since the search recurses.
    struct Work {
        char drive[DOS_PATH_MAX], dir[DOS_PATH_MAX], name[DOS_PATH_MAX], ext[DOS_PATH_MAX];
        char path[DOS_PATH_MAX];
        char pattern[DOS_PATH_MAX];
        char here[DOS_PATH_MAX];  // this directory, for the loop test below it
        char sub[DOS_PATH_MAX];
        DosFind find;
    };
    Work* w = static_cast<Work*>(allocOrDie(sizeof(Work)));
    dosSplitPath(spec, w->drive, w->dir, w->name, w->ext);
    std::size_t nameLen = std::strlen(w->name), extLen = std::strlen(w->ext);
    std::memcpy(w->pattern, w->name, nameLen);
    std::memcpy(w->pattern + nameLen, w->ext, extLen + 1);
    std::size_t driveLen = std::strlen(w->drive), dirLen = std::strlen(w->dir);
    std::memcpy(w->path, w->drive, driveLen);
    std::memcpy(w->path + driveLen, w->dir, dirLen + 1);
    std::size_t pathLen = driveLen + dirLen;

    bool goOn = true;
    if (dosFindFirst(spec, FIND_ALL, &w->find)) {
        do {
            if (w->find.attributes & (DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME)) continue;
            if (!pathFits(pathLen, std::strlen(w->find.name), 0)) {
                warnSkipped("Path too long. Skipped ", w->path, w->find.name);
                errorCount += 1;
                continue;
            }
            if (!acceptFoundFile(w->path, &w->find)) continue;
            if (!addFileSpec(w->path, w->find.name)) goOn = false;
        } while (goOn && dosFindNext(&w->find));
        dosFindClose(&w->find);
    }
    // Names the search passed over with a warning (outside code page 437).
    errorCount += w->find.skippedFiles;
    if (goOn && (settings.flags & FLAG_SUBDIRS) && pathFits(pathLen, 3, 0) &&
        searchDepth < SEARCH_DEPTH_MAX) {
        directoryKey(w->path, pathLen, w->here);
        searchChain[searchDepth++] = w->here;
        std::memcpy(w->path + pathLen, "*.*", 4);
        if (dosFindFirst(w->path, FIND_ALL, &w->find)) {
            do {
                const char* sub = w->find.name;
                if (!(w->find.attributes & DOS_ATTR_DIRECTORY) || sub[0] == '.') continue;
                std::size_t subLen = std::strlen(sub), patLen = std::strlen(w->pattern);
                if (!pathFits(pathLen, subLen + 1, patLen)) {
                    w->path[pathLen] = '\0';
                    warnSkipped("Path too long. Skipped ", w->path, sub);
                    errorCount += 1;
                    continue;
                }
                // The directory is joined with the separator of names built and read back, so
                // the files below it are stored under one spelling on every run.
                char* p = w->path + pathLen;
                std::memcpy(p, sub, subLen);
                p[subLen] = '\0';
                std::strcpy(w->sub, w->path);
                if (reachedBefore(w->sub)) {
                    warnSkipped("Directory loop. Skipped ", w->sub, "");
                    continue;
                }
                p[subLen] = settings.pathSep;
                std::memcpy(p + subLen + 1, w->pattern, patLen + 1);
                expandFileSpec(w->path);
            } while (dosFindNext(&w->find));
            dosFindClose(&w->find);
        }
        errorCount += w->find.skippedDirs;
        --searchDepth;
    }
    std::free(w);
}

void collectFileSpecs(bool expand, int argc, char** argv) {
    fileSpecCount = 0;
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '\0') continue;
        if (hasWildcard(arg)) settings.matchAll = true;
        if (expand) {
            expandFileSpec(arg);
        } else if (!addFileSpec(arg, "")) {
            return;
        }
    }
    // For a and u the skip specs did their work during the search.
    if (expand) settings.flags &= static_cast<std::uint16_t>(~FLAG_HAVE_SKIPS);
}

bool matchSpec(const char* pattern) {
    const char sep = settings.pathSep;
    const char* p = pattern;
    const char* n = currentEntry.name;
    std::uint16_t mode = settings.flags & PATH_MASK;
    if (mode == PATH_SKIP_FIRST || mode == PATH_NAME_ONLY) {
        const char* first = std::strchr(p, sep);
        if (first != nullptr) p = first + 1;
    }
    const char* lastSep = std::strrchr(p, sep);
    if (lastSep != nullptr) {
        std::size_t dirLen = static_cast<std::size_t>(lastSep - p) + 1;
        if (std::strncmp(p, n, dirLen) != 0) return false;
        n += dirLen;
        p = lastSep + 1;
    }
    const char* nameLast = std::strrchr(n, sep);
    if (nameLast != nullptr) n = nameLast + 1;

    // The last components compare with the wildcard rules of the directory search, so that
    // names found on disk and names stored in archives are selected alike (a name with several
    // dots takes the text after its last dot as its extension).
    return dosMatchName(p, n);
}

int selectEntry() {
    bool addsFiles = settings.command == 'A' || settings.command == 'U';
    if (addsFiles) {
        // A file found under exactly the entry's name is the one that replaces it; otherwise a
        // name without a directory would take the entry of that name in another directory and
        // leave its own entry stale (and the other file to be added twice).
        for (int i = 0; i < fileSpecCount; ++i)
            if (fileSpecs[i][0] != '\0' && std::strcmp(fileSpecs[i], currentEntry.name) == 0)
                return i + 1;
    }
    for (int i = 0; i < fileSpecCount; ++i) {
        if (fileSpecs[i][0] == '\0' || !matchSpec(fileSpecs[i])) continue;
        if (!addsFiles && entryOutsideDateLimits(currentEntry.date, currentEntry.time)) continue;
        return i + 1;
    }
    return 0;
}

bool isSkipped() {
    if (!(settings.flags & FLAG_HAVE_SKIPS)) return false;
    return anySkipSpecMatches();
}

void freeSpecTables() {
    for (int i = 0; i < fileSpecCount; ++i) std::free(fileSpecs[i]);
    for (int i = 0; i < skipSpecCount; ++i) std::free(skipSpecs[i]);
    std::free(fileSpecs);
    std::free(skipSpecs);
    fileSpecs = nullptr;
    skipSpecs = nullptr;
    fileSpecCount = 0;
    skipSpecCount = 0;
}
