// Parsing of the option switches and the destination directory into settings.
#pragma once

// Reads every switch after the command letter (blanking it) and the destination directory
// (x and e). Bad switches end the program (codes 21, 22, 23); "?" shows the usage text (1).
void parseSwitches(int argc, char** argv);
