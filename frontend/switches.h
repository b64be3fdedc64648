// Parsing of the option switches and the destination directory into settings.
#pragma once

// Reads every switch after the command letter (blanking it) and the destination directory
// (x and e). Bad switches end the program (codes 21, 22, 23); "?" shows the usage text (1).
void parseSwitches(int argc, char** argv);
// True when a switch argument before "--" holds the quiet switch b (not for c, which reads no
// switches). Read before the banner, since quiet mode leaves the banner out.
bool quietSwitchGiven(int argc, char** argv);
