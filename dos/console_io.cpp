// The console device, the key read without echo, the user interrupt, the tick clock, the
// program's own path and the process exit. Owns the console descriptor and the saved signal
// dispositions.
#include "dos/console_io.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dos/country.h"
#include "dos/file.h"
#include "dos/host_names.h"
#include "dos/limits.h"
#include "dos/names.h"

namespace {

// The console text of one call is converted in pieces of this many CP437 bytes (3 bytes of
// UTF-8 each at most); longer texts take more than one write.
constexpr std::size_t CONSOLE_CHUNK = 4096;
constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int SIGNAL_COUNT = sizeof SIGNALS / sizeof SIGNALS[0];
// BIOS clock: 1193180 Hz divided by 65536 per tick.
constexpr std::uint64_t PIT_HZ = 1193180;
constexpr std::uint64_t TICK_DIVISOR = 65536;

int consoleFd = -2;  // -2: not yet opened
void (*volatile interruptHandler)();
struct sigaction savedActions[SIGNAL_COUNT];
bool hooked;

void onSignal(int) {
    int saved = errno;
    if (interruptHandler) interruptHandler();
    errno = saved;
}

}  // namespace

bool dosLocaleIsUtf8() {
    const char* cs = nl_langinfo(CODESET);
    return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

void dosConsoleWrite(const char* bytes, std::size_t n) {
    if (consoleFd == -2) {
        consoleFd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (consoleFd < 0) consoleFd = 2;
    }
    char out[CONSOLE_CHUNK * 3 + 1];
    while (n > 0) {
        std::size_t k = n < CONSOLE_CHUNK ? n : CONSOLE_CHUNK;
        std::size_t len = dosDisplayText(bytes, k, out, sizeof out);
        hostWriteAll(consoleFd, out, len);
        bytes += k;
        n -= k;
    }
}

int dosReadKey() {
    dosFlush(dosStdout());
    termios saved;
    bool tty = tcgetattr(0, &saved) == 0;
    if (tty) {
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(0, TCSANOW, &raw);
    }
    unsigned char c = 0;
    ssize_t r;
    do r = read(0, &c, 1);
    while (r < 0 && errno == EINTR);
    if (tty) tcsetattr(0, TCSANOW, &saved);
    return r == 1 ? c : 0;
}

void dosHookInterrupt(void (*handler)()) {
    interruptHandler = handler;
    if (hooked) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int s : SIGNALS) sigaddset(&sa.sa_mask, s);  // one handler call at a time
    for (int i = 0; i < SIGNAL_COUNT; ++i) sigaction(SIGNALS[i], &sa, &savedActions[i]);
    hooked = true;
}

void dosUnhookInterrupt() {
    if (!hooked) return;
    for (int i = 0; i < SIGNAL_COUNT; ++i) sigaction(SIGNALS[i], &savedActions[i], nullptr);
    hooked = false;
    interruptHandler = nullptr;
}

std::uint32_t dosTicks() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    time_t s = now.tv_sec;
    tm t{};
    localtime_r(&s, &t);
    std::uint64_t seconds = static_cast<std::uint64_t>(t.tm_hour) * 3600 +
                            static_cast<std::uint64_t>(t.tm_min) * 60 +
                            static_cast<std::uint64_t>(t.tm_sec);
    // In units of 1/PIT_HZ seconds; fits 64 bits easily (about 1e11 a day).
    std::uint64_t pit =
        seconds * PIT_HZ + static_cast<std::uint64_t>(now.tv_nsec) * PIT_HZ / 1000000000u;
    std::uint64_t ticks = pit / TICK_DIVISOR;
    return ticks < DOS_TICKS_PER_DAY ? static_cast<std::uint32_t>(ticks) : DOS_TICKS_PER_DAY - 1;
}

std::uint64_t dosSteadyTicks() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t pit = static_cast<std::uint64_t>(now.tv_sec) * PIT_HZ +
                              static_cast<std::uint64_t>(now.tv_nsec) * PIT_HZ / 1000000000u;
    return pit / TICK_DIVISOR;
}

bool dosOwnPath(char* out, std::size_t cap, const char* argv0) {
    char host[DOS_PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", host, sizeof host - 1);
    if (n > 0) {
        host[n] = '\0';
    } else {
        if (!argv0 || std::strlen(argv0) >= sizeof host) return false;
        std::strcpy(host, argv0);
    }
    return dosNameFromTyped(host, out, cap);  // reached as it is, whatever its directories
}

void dosExit(int code) {
    hostOutFilesAtExit();
    dosFlush(dosStdout());
    dosFlush(dosStderr());
    std::exit(code);
}
