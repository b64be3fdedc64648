// The tuk entry routine: command letter, archive spec, wildcard archive lists, timing.
#pragma once

int tukMain(int argc, char** argv);
// The program's argument vector (element 0 is the program's path).
extern char** programArgv;
