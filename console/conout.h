// Console writers, number formatters and percentage displays. Console text goes to the screen
// device in one write per line: it is held back until a line ends (LF), a progress step with work
// still to come (showPercent) or a spinner frame (a backspace) is written, a text announces work
// with "...", or conFlush is called, and before anything goes to standard output or standard
// error, before a key is read and at the exit. (The stub, built with TUK_CONSOLE_DIRECT, writes
// each text at once.) The formatters return static buffers.
#pragma once
#include <cstddef>
#include <cstdint>

// Quiet mode for scripts: while set, nothing reaches the console; conWarn text goes to standard
// error instead. Set once by the program's entry routine.
void conSetQuiet(bool quiet);
bool conIsQuiet();

void conWrite(const char* bytes, std::size_t n);  // as they are
void conFlush();                                  // writes the console text held back, if any
void conPutc(char c);
void conNewline();                   // CR LF
void conPuts(const char* s);         // each LF written as CR LF
void conClearLine(std::uint16_t n);  // CR, n blanks, CR
// A console line that reports a skipped or failed entry: written as conPuts writes it, or in
// quiet mode to standard error without its carriage returns.
void conWarn(const char* s);

const char* hexString(std::uint32_t v);       // 8 upper-case digits
const char* unsignedString(std::uint32_t v);  // no leading zeros
const char* signedString(std::int32_t v);

constexpr std::uint16_t FIELD_TERMINATE = 0x100;  // add to fill: put a NUL after the field
void putDecimalField(char* field, int width, std::uint32_t value, std::uint16_t fill);

std::uint32_t perMille(std::uint32_t part, std::uint32_t whole);
// CR + 5 characters, part of a result line (held back with it).
void showPercentTenths(std::uint32_t part, std::uint32_t whole);
// CR + 3 characters, a progress display. A step between the first (part == whole) and the last
// (part == 0) is written at once with the text before it; those two are held back with the line.
void showPercent(std::uint32_t part, std::uint32_t whole);
// While held, progress displays are held back like other text, to go out with the text after
// them: for a countdown of work that is already done, shown all at once. What is held when it is
// released goes out with the next text that is shown (or before anything else is written).
void conHoldProgress(bool hold);
