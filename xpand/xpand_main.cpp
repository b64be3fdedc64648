// Program entry of xpand, the stub of self-extracting programs: its few options, banner,
// start-up self-check, break handling and the own path, then the run.
#include <cstdlib>
#include <cstring>

#include "archive/crc32.h"
#include "console/brk.h"
#include "console/fatal.h"
#include "console/textout.h"
#include "dos/console_io.h"
#include "dos/country.h"
#include "dos/limits.h"
#include "xpand/sfx.h"

namespace {

constexpr char SFX_BANNER[] = "xpand 1.0 - self-extracting archive\n";
constexpr unsigned SFX_BANNER_LENGTH = sizeof SFX_BANNER - 1;

// The CRC-32 of the banner, worked out by the compiler; the start-up check recomputes it at run
// time, so a patched or damaged banner is noticed.
constexpr std::uint32_t compileTimeCrc(const char* s, unsigned n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned i = 0; i < n; ++i) {
        c ^= static_cast<unsigned char>(s[i]);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}
constexpr std::uint32_t SFX_BANNER_CRC = compileTimeCrc(SFX_BANNER, SFX_BANNER_LENGTH);

// After "Usage: " and the program's name.
constexpr const char* SFX_HELP =
    " [--list | --test] [-d DIR]\n"
    "Without options every entry is unpacked into the current directory (a file that\n"
    "exists already only when the entry is newer). Other arguments are ignored.\n"
    "  --list    list the entries (size, date, name) and unpack nothing\n"
    "  --test    check every entry's CRC and write nothing (exit code 28 on errors)\n"
    "  -d DIR    unpack into DIR, made when missing\n"
    "  --help    show this text\n";

// The options: --help, --list, --test and -d DIR; anything else is ignored, as the stub always
// ignored its arguments. Returns false for --help.
bool readOptions(int argc, char** argv, SfxMode* mode, const char** destDir) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0) return false;
        if (std::strcmp(a, "--list") == 0 && *mode == SFX_EXTRACT) *mode = SFX_LIST;
        if (std::strcmp(a, "--test") == 0 && *mode == SFX_EXTRACT) *mode = SFX_TEST;
        if (std::strcmp(a, "-d") == 0 && i + 1 < argc && *destDir == nullptr) *destDir = argv[++i];
    }
    return true;
}

bool bannerIntact() {
    return crc32Update(0, SFX_BANNER, SFX_BANNER_LENGTH) == SFX_BANNER_CRC;
}

}  // namespace

char* sfxOwnPath;

int sfxMain(int argc, char** argv) {
    dosInit();
    SfxMode mode = SFX_EXTRACT;
    const char* destDir = nullptr;
    const bool run = readOptions(argc, argv, &mode, &destDir);
    outText(SFX_BANNER);
    if (!run) {
        outText("Usage: ");
        outText(argv[0] != nullptr ? argv[0] : "xpand");
        outText(SFX_HELP);
        outFlush();
        return EXIT_OK;
    }
    outFlush();
    crc32Init();
    // Names are shown in apostrophes; stored names may use either separator and are written
    // with the host's, the separators' start values.
    setFatalNameQuotes('\'', '\'');
    const char* argv0 = argv[0] != nullptr ? argv[0] : "xpand";
    if (!bannerIntact()) fatalError("Corrupted file", argv0, EXIT_CORRUPTED_FILE);
    installBreakHandler();
    sfxOwnPath = static_cast<char*>(std::malloc(DOS_PATH_MAX));
    if (sfxOwnPath == nullptr) fatalError("Out of memory", nullptr, EXIT_MEMORY);
    if (!dosOwnPath(sfxOwnPath, DOS_PATH_MAX, argv0))
        fatalError("Can't open", argv0, EXIT_OPEN_ARCHIVE);
    sfxRun(mode, destDir);
    removeBreakHandler();
    std::free(sfxOwnPath);
    sfxOwnPath = nullptr;
    return EXIT_OK;
}

int main(int argc, char** argv) {
    dosExit(sfxMain(argc, argv));
}
