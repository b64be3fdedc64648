// Program entry of xpand, the stub of self-extracting programs: banner, start-up self-check,
// break handling and the own path, then the extraction run.
#include <cstdlib>

#include "archive/crc32.h"
#include "console/brk.h"
#include "console/fatal.h"
#include "console/settings.h"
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

bool bannerIntact() {
    return crc32Update(0, SFX_BANNER, SFX_BANNER_LENGTH) == SFX_BANNER_CRC;
}

}  // namespace

char* sfxOwnPath;

int sfxMain(int argc, char** argv) {
    (void)argc;
    dosInit();
    outText(SFX_BANNER);
    outFlush();
    crc32Init();
    // Names are shown in apostrophes; stored names may use either separator and are written
    // with the host's.
    setFatalNameQuotes('\'', '\'');
    settings.pathSep = '/';
    settings.foreignSep = '\\';
    const char* argv0 = argv[0] != nullptr ? argv[0] : "xpand";
    if (!bannerIntact()) fatalError("Corrupted file", argv0, EXIT_CORRUPTED_FILE);
    installBreakHandler();
    sfxOwnPath = static_cast<char*>(std::malloc(DOS_PATH_MAX));
    if (sfxOwnPath == nullptr) fatalError("Out of memory", nullptr, EXIT_MEMORY);
    if (!dosOwnPath(sfxOwnPath, DOS_PATH_MAX, argv0))
        fatalError("Can't open", argv0, EXIT_OPEN_ARCHIVE);
    sfxRun();
    removeBreakHandler();
    std::free(sfxOwnPath);
    sfxOwnPath = nullptr;
    return EXIT_OK;
}

int main(int argc, char** argv) {
    dosExit(sfxMain(argc, argv));
}
