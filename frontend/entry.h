// The tuk entry routine: command letter, archive spec, wildcard archive lists, timing.
#pragma once
#include <cstdint>

int tukMain(int argc, char** argv);
// The program's argument vector (element 0 is the program's path).
extern char** programArgv;

// Room for the elapsed-time line: "Time: ", the hours, ":mm:ss,hh", "\n" and the NUL.
constexpr int ELAPSED_TIME_ROOM = 32;
// Writes "Time: h:mm:ss,hh\n" for the BIOS ticks from start to now, with the country's time
// separator; a now below start means the clock passed midnight.
void formatElapsedTime(std::uint32_t startTicks, std::uint32_t nowTicks, char* line);
