// File selection: owns the file-spec and skip-spec tables, reads "@" list files, searches the
// disk for the files of a and u (with the attribute, date and skip filters), and holds the one
// wildcard matcher that every name test of the program goes through.
#include "frontend/selection.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/add.h"
#include "archive/format.h"
#include "archive/streams.h"
#include "console/conout.h"
#include "console/dos_settings.h"
#include "console/fatal.h"
#include "console/textout.h"
#include "dos/attr.h"
#include "dos/dir.h"
#include "dos/file.h"
#include "dos/limits.h"
#include "dos/names.h"
#include "frontend/options.h"
#include "frontend/settings.h"

char** fileSpecs = nullptr;
int fileSpecCount = 0;
char** skipSpecs = nullptr;
int skipSpecCount = 0;

namespace {

// Beside each file spec found by the directory search: the same path with the name as the
// host spells it (nullptr where that is the spec itself), so that opening the file resolves
// no name again. The spec's own text stays what the run compares, shows and stores.
char** fileReach = nullptr;
int fileReachRoom = 0;

// Attribute mask of the directory search: every kind of entry (hidden, system, directories).
constexpr std::uint8_t FIND_ALL = 0xFF;
// List files may name further list files; a list that (directly or not) names itself would
// otherwise recurse until the host runs out of descriptors. Deeper lists are not opened.
constexpr int LIST_NESTING_MAX = 32;
// First room of a growing table; it doubles whenever it is full.
constexpr int TABLE_START = 64;

int listDepth = 0;
int fileSpecRoom = 0;
int skipSpecRoom = 0;

// The directories of the subdirectory search from the spec's own directory down to the one
// being searched, by identity. A directory reached again below itself (through a symbolic link)
// is a loop. Each level is identified once, so the test costs nothing per file.
DosFileId* searchChain = nullptr;
int searchDepth = 0;
int searchChainRoom = 0;

[[noreturn]] void outOfMemory() {
    fatalError("Out of memory", "", EXIT_MEMORY);
}

void* allocOrDie(std::size_t size) {
    void* p = std::malloc(size);
    if (p == nullptr) outOfMemory();
    return p;
}

// Makes room for one more element in a table that doubles as it fills.
template <typename T>
void growFor(T** table, int count, int* room) {
    if (count < *room) return;
    int newRoom = *room == 0 ? TABLE_START : *room * 2;
    void* p = std::realloc(*table, sizeof(T) * static_cast<std::size_t>(newRoom));
    if (p == nullptr) outOfMemory();
    *table = static_cast<T*>(p);
    *room = newRoom;
}

std::uint32_t hashText(const char* s) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h;
}

// An open-addressing index of table positions by text, for the tests that would otherwise
// compare every file with every other: the duplicate test of the file specs and the lookup of
// an entry by stored name. texts[i] is the text of position i.
struct TextIndex {
    std::uint32_t* slots = nullptr;  // position + 1; 0 is empty
    std::uint32_t slotCount = 0;     // a power of two, at least twice the positions held
    std::uint32_t held = 0;
};

void indexFree(TextIndex* x) {
    std::free(x->slots);
    *x = TextIndex{};
}

void indexPut(TextIndex* x, std::uint32_t pos, const char* const* texts) {
    std::uint32_t mask = x->slotCount - 1;
    std::uint32_t i = hashText(texts[pos]) & mask;
    while (x->slots[i] != 0) i = (i + 1) & mask;
    x->slots[i] = pos + 1;
}

void indexAdd(TextIndex* x, std::uint32_t pos, const char* const* texts) {
    if ((x->held + 1) * 2 > x->slotCount) {
        std::uint32_t n = x->slotCount == 0 ? 256 : x->slotCount * 2;
        auto* old = x->slots;
        std::uint32_t oldCount = x->slotCount;
        x->slots = static_cast<std::uint32_t*>(std::calloc(n, sizeof(std::uint32_t)));
        if (x->slots == nullptr) outOfMemory();
        x->slotCount = n;
        for (std::uint32_t i = 0; i < oldCount; ++i)
            if (old[i] != 0) indexPut(x, old[i] - 1, texts);
        std::free(old);
    }
    indexPut(x, pos, texts);
    ++x->held;
}

// Calls take(position) for each position whose text equals key, in the order they were added,
// until take returns true; returns that position, or -1.
template <typename Take>
int indexFind(const TextIndex* x, const char* key, const char* const* texts, Take take) {
    if (x->slotCount == 0) return -1;
    std::uint32_t mask = x->slotCount - 1;
    int best = -1;
    for (std::uint32_t i = hashText(key) & mask; x->slots[i] != 0; i = (i + 1) & mask) {
        int pos = static_cast<int>(x->slots[i] - 1);
        if ((best < 0 || pos < best) && std::strcmp(texts[pos], key) == 0 && take(pos)) best = pos;
    }
    return best;
}

// The file specs by their text, for the duplicate test while they are collected.
TextIndex specIndex;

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
                return typedLine();
            }
            if (n < DOS_PATH_MAX) return typedLine();  // the last line, without a newline
            int c;
            do c = dosGetc(file);
            while (c != '\n' && c != -1);
            line[40] = '\0';
            warnSkipped("Line too long in list file. Skipped ", line, "...");
            errorCount += 1;
        }
    }
    // A line is a path typed on the host, like an argument: what code page 437 cannot spell
    // stays as typed. (A line that would not fit so is left as it is.)
    const char* typedLine() {
        bool plain = true;
        for (const char* p = line; *p && plain; ++p) plain = static_cast<unsigned char>(*p) < 0x80;
        if (plain) return line;
        char* converted = static_cast<char*>(allocOrDie(DOS_PATH_MAX + 1));
        if (dosNameFromTyped(line, converted, DOS_PATH_MAX + 1)) std::strcpy(line, converted);
        std::free(converted);
        return line;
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

bool reachedBefore(const DosFileId& id) {
    for (int i = 0; i < searchDepth; ++i)
        if (searchChain[i].device == id.device && searchChain[i].inode == id.inode) return true;
    return false;
}

// Both separators divide a typed path; inside the program a spec uses the one of names built
// and read back, so that it is stored, matched and shown under one spelling.
void unifySeparators(char* s) {
    for (; *s; ++s)
        if (*s == foreignSep) *s = pathSep;
}

// The stored name of each file of a and u, and their index: an entry is the file's when its
// name is the one adding the file would store. Built at the first entry, for the run.
char** storedNames = nullptr;
int storedNameCount = 0;
TextIndex storedIndex;

int selectByStoredName() {
    if (storedNames == nullptr) {
        storedNames = static_cast<char**>(allocOrDie(
            sizeof(char*) * static_cast<std::size_t>(fileSpecCount > 0 ? fileSpecCount : 1)));
        char* name = static_cast<char*>(allocOrDie(DOS_PATH_MAX));
        for (int i = 0; i < fileSpecCount; ++i) {
            storedNameOf(fileSpecs[i], storedPathMode(), name);
            std::size_t n = std::strlen(name) + 1;
            storedNames[i] = static_cast<char*>(allocOrDie(n));
            std::memcpy(storedNames[i], name, n);
            indexAdd(&storedIndex, static_cast<std::uint32_t>(i), storedNames);
        }
        storedNameCount = fileSpecCount;
        std::free(name);
    }
    // A spec already used up (its file replaced an earlier entry of the name) selects nothing.
    int found = indexFind(&storedIndex, currentEntry.name, storedNames,
                          [](int pos) { return fileSpecs[pos][0] != '\0'; });
    return found + 1;
}

void freeStoredNames() {
    for (int i = 0; i < storedNameCount; ++i) std::free(storedNames[i]);
    std::free(storedNames);
    storedNames = nullptr;
    storedNameCount = 0;
    indexFree(&storedIndex);
}

}  // namespace

namespace {

// Adds text + suffix as a file spec unless it is there already; reachText + reach, when reach is
// given, names the found file as spelt on disk (the same length as text + suffix).
void addSpec(const char* text, const char* suffix, const char* reachText, const char* reach) {
    std::size_t t = std::strlen(text), s = std::strlen(suffix);
    char* joined = static_cast<char*>(allocOrDie(t + s + 1));
    std::memcpy(joined, text, t);
    std::memcpy(joined + t, suffix, s + 1);
    unifySeparators(joined);
    if (indexFind(&specIndex, joined, fileSpecs, [](int) { return true; }) >= 0) {
        std::free(joined);
        return;
    }
    char* reached = nullptr;
    if (reach != nullptr) {
        std::size_t r = std::strlen(reach);
        reached = static_cast<char*>(allocOrDie(t + r + 1));
        std::memcpy(reached, reachText, t);
        std::memcpy(reached + t, reach, r + 1);
        unifySeparators(reached);
        if (std::strcmp(reached, joined) == 0) {
            std::free(reached);
            reached = nullptr;
        }
    }
    growFor(&fileSpecs, fileSpecCount, &fileSpecRoom);
    growFor(&fileReach, fileSpecCount, &fileReachRoom);
    fileSpecs[fileSpecCount] = joined;
    fileReach[fileSpecCount] = reached;
    indexAdd(&specIndex, static_cast<std::uint32_t>(fileSpecCount), fileSpecs);
    ++fileSpecCount;
}

}  // namespace

const char* specOpenName(int i) {
    return fileReach[i] != nullptr ? fileReach[i] : fileSpecs[i];
}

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
    std::size_t t = std::strlen(text), s = std::strlen(suffix);
    // Every spec is later copied into the current name, which holds one host path.
    if (!pathFits(t, s, 0)) {
        warnSkipped("Path too long. Skipped ", text, suffix);
        errorCount += 1;
        return true;
    }
    addSpec(text, suffix, nullptr, nullptr);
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
    std::size_t t = std::strlen(text);
    char* copy = static_cast<char*>(allocOrDie(t + 1));
    std::memcpy(copy, text, t + 1);
    unifySeparators(copy);
    settings.flags |= FLAG_HAVE_SKIPS;
    growFor(&skipSpecs, skipSpecCount, &skipSpecRoom);
    skipSpecs[skipSpecCount++] = copy;
    return true;
}

namespace {

// Searches one directory of a and u: path (length pathLen) is its drive and directory part as
// the spec gave it, pattern the spec's last component. Stores the files found, then searches each
// subdirectory the same way when FLAG_SUBDIRS is set. reach is path with the subdirectories the
// walk found spelt as on disk: the disk is searched through it, and path is what specs and
// messages show. Both are shared by the whole walk and come back as they were given.
void searchTree(char* path, char* reach, std::size_t pathLen, const char* pattern) {
    const std::size_t patLen = std::strlen(pattern);
    DosFind* find = static_cast<DosFind*>(allocOrDie(sizeof(DosFind)));
    find->skippedFiles = find->skippedDirs = 0;
    if (pathFits(pathLen, patLen, 0)) {
        std::memcpy(path + pathLen, pattern, patLen + 1);
        std::memcpy(reach + pathLen, pattern, patLen + 1);
        if (dosFindFirst(reach, FIND_ALL, find)) {
            path[pathLen] = '\0';
            reach[pathLen] = '\0';
            do {
                if (find->attributes & (DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME)) continue;
                if (!pathFits(pathLen, std::strlen(find->name), 0)) {
                    warnSkipped("Path too long. Skipped ", path, find->name);
                    errorCount += 1;
                    continue;
                }
                if (!acceptFoundFile(path, find)) continue;
                if (find->caseTwin) {  // one name to DOS: only the other one can be opened
                    dosWarnCaseTwin(find);
                    errorCount += 1;
                    continue;
                }
                addSpec(path, find->name, reach, find->reachName);  // fits: tested above
            } while (dosFindNext(find));
        }
    }
    // Names the search passed over with a warning (outside code page 437, holding a '\').
    errorCount += find->skippedFiles;
    path[pathLen] = '\0';
    reach[pathLen] = '\0';
    if (!(settings.flags & FLAG_SUBDIRS) || !pathFits(pathLen, 3, 0)) {
        std::free(find);
        return;
    }
    // This directory's identity, for the loop test of the directories below it.
    char* here = static_cast<char*>(allocOrDie(DOS_PATH_MAX));
    directoryKey(reach, pathLen, here);
    DosFileId id{};
    bool known = dosFileId(here, &id);
    std::free(here);
    // The subdirectories are listed first and searched after the listing is closed, so the walk
    // holds no open directory per level, however deep the tree.
    char* subs = nullptr;
    std::size_t subsLen = 0, subsRoom = 0;
    std::memcpy(reach + pathLen, "*.*", 4);
    if (dosFindFirstDirs(reach, FIND_ALL, find)) {
        do {
            const char* sub = find->name;
            if (!(find->attributes & DOS_ATTR_DIRECTORY) || sub[0] == '.') continue;
            if (find->caseTwin) {  // its files are out of reach: the other name is searched
                dosWarnCaseTwin(find);
                errorCount += 1;
                continue;
            }
            // Its name, then its spelling on disk (as long).
            std::size_t n = 2 * (std::strlen(sub) + 1);
            if (subsLen + n > subsRoom) {
                subsRoom = subsRoom == 0 ? 1024 : subsRoom * 2;
                while (subsLen + n > subsRoom) subsRoom *= 2;
                char* p = static_cast<char*>(std::realloc(subs, subsRoom));
                if (p == nullptr) outOfMemory();
                subs = p;
            }
            std::memcpy(subs + subsLen, sub, n / 2);
            std::memcpy(subs + subsLen + n / 2, find->reachName, n / 2);
            subsLen += n;
        } while (dosFindNext(find));
    }
    errorCount += find->skippedDirs;
    reach[pathLen] = '\0';
    std::free(find);
    if (known) {
        growFor(&searchChain, searchDepth, &searchChainRoom);
        searchChain[searchDepth++] = id;
    }
    for (std::size_t at = 0; at < subsLen;) {
        const char* sub = subs + at;
        std::size_t subLen = std::strlen(sub);
        const char* subReach = sub + subLen + 1;
        at += 2 * (subLen + 1);
        if (!pathFits(pathLen, subLen + 1, 0)) {
            warnSkipped("Path too long. Skipped ", path, sub);
            errorCount += 1;
            continue;
        }
        // The directory is joined with the separator of names built and read back, so the
        // files below it are stored under one spelling on every run.
        std::memcpy(path + pathLen, sub, subLen + 1);
        std::memcpy(reach + pathLen, subReach, subLen + 1);
        DosFileId subId{};
        if (dosFileId(reach, &subId) && reachedBefore(subId)) {
            warnSkipped("Directory loop. Skipped ", path, "");
            path[pathLen] = '\0';
            reach[pathLen] = '\0';
            continue;
        }
        path[pathLen + subLen] = reach[pathLen + subLen] = pathSep;
        path[pathLen + subLen + 1] = reach[pathLen + subLen + 1] = '\0';
        searchTree(path, reach, pathLen + subLen + 1, pattern);
        path[pathLen] = '\0';
        reach[pathLen] = '\0';
    }
    if (known) --searchDepth;
    std::free(subs);
}

}  // namespace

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
        // A directory named alone stands for its files, and with FLAG_SUBDIRS for its
        // subdirectories too, as its name followed by "*.*" does. Anything else is taken as
        // typed.
        std::uint8_t attributes = 0;
        std::size_t n = std::strlen(spec);
        if (n == 0 || !pathFits(n, 1, 3) || !dosGetAttr(spec, &attributes) ||
            !(attributes & DOS_ATTR_DIRECTORY)) {
            addFileSpec(spec, "");
            return;
        }
        char* path = static_cast<char*>(allocOrDie(2 * DOS_PATH_MAX));
        char* reach = path + DOS_PATH_MAX;
        std::memcpy(path, spec, n + 1);
        if (path[n - 1] != '/' && path[n - 1] != '\\' && path[n - 1] != ':') {
            path[n++] = pathSep;
            path[n] = '\0';
        }
        std::memcpy(reach, path, n + 1);
        searchTree(path, reach, n, "*.*");
        std::free(path);
        return;
    }
    // The directory part as the spec gives it, and the pattern; heap, since the walk recurses.
    struct Work {
        char drive[DOS_PATH_MAX], dir[DOS_PATH_MAX], name[DOS_PATH_MAX], ext[DOS_PATH_MAX];
        char path[DOS_PATH_MAX], reach[DOS_PATH_MAX];
        char pattern[DOS_PATH_MAX];
    };
    Work* w = static_cast<Work*>(allocOrDie(sizeof(Work)));
    dosSplitPath(spec, w->drive, w->dir, w->name, w->ext);
    dosMergePath(w->pattern, sizeof w->pattern, "", "", w->name, w->ext);
    dosMergePath(w->path, sizeof w->path, w->drive, w->dir, "", "");
    std::strcpy(w->reach, w->path);
    searchTree(w->path, w->reach, std::strlen(w->path), w->pattern);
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
    const char sep = pathSep;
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
    if (settings.command == 'A' || settings.command == 'U') return selectByStoredName();
    for (int i = 0; i < fileSpecCount; ++i) {
        if (fileSpecs[i][0] == '\0' || !matchSpec(fileSpecs[i])) continue;
        if (entryOutsideDateLimits(currentEntry.date, currentEntry.time)) continue;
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
    for (int i = 0; i < fileSpecCount; ++i) std::free(fileReach[i]);
    for (int i = 0; i < skipSpecCount; ++i) std::free(skipSpecs[i]);
    std::free(fileSpecs);
    std::free(fileReach);
    std::free(skipSpecs);
    fileSpecs = nullptr;
    fileReach = nullptr;
    fileReachRoom = 0;
    skipSpecs = nullptr;
    fileSpecCount = 0;
    skipSpecCount = 0;
    fileSpecRoom = 0;
    skipSpecRoom = 0;
    indexFree(&specIndex);
    freeStoredNames();
}
