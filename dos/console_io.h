// The console device (the controlling terminal, or standard error without one), one key read
// without echo, the user interrupt (SIGINT, SIGTERM, SIGHUP), the tick clock, the own path
// and the process exit.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes the bytes to the console in one write, CP437 to UTF-8 when the locale is UTF-8.
void dosConsoleWrite(const char* bytes, std::size_t n);
// Reads one byte from standard input, in no-echo non-canonical mode when it is a terminal.
// End of input reads as 0.
int dosReadKey();

// Calls handler once per SIGINT, SIGTERM or SIGHUP (system calls are resumed). Saves the
// previous dispositions; dosUnhookInterrupt restores them.
void dosHookInterrupt(void (*handler)());
void dosUnhookInterrupt();

// Local time of day in BIOS ticks (65536/1193180 s), 0 at midnight.
std::uint32_t dosTicks();
constexpr std::uint32_t DOS_TICKS_PER_DAY = 1573040;
// BIOS ticks on a clock that only runs forward, from some fixed point: for measuring how long
// something took without asking for the local time (whose first use reads the time zone).
std::uint64_t dosSteadyTicks();

// The program's own path (/proc/self/exe, else argv0), as a DOS name. False when it does not fit.
bool dosOwnPath(char* out, std::size_t cap, const char* argv0);

// Flushes the standard streams and ends the process.
[[noreturn]] void dosExit(int code);
