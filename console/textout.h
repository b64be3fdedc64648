// Text for standard output and standard error: banner, usage, titles, listings, messages.
// CP437 text is converted to UTF-8 when the locale is UTF-8. Raw data (the p command) goes
// through dosStdout() directly instead.
#pragma once

void outText(const char* s);  // standard output
void outChar(char c);
void outFlush();
void errText(const char* s);  // standard error
void errChar(char c);
// True once a message went to standard error (the program's warnings, counted for the exit
// code of the quiet mode). errPrompt text is not counted.
bool errWritten();
void errPrompt(const char* s);  // a question on standard error
