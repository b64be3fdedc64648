// Console writers, number formatters and percentage displays. Console text goes straight to
// the screen device, one write per call; formatters return static buffers.
#pragma once
#include <cstddef>
#include <cstdint>

// Quiet mode for scripts: while set, nothing reaches the console; conWarn text goes to standard
// error instead. Set once by the program's entry routine.
void conSetQuiet(bool quiet);
bool conIsQuiet();

void conWrite(const char* bytes, std::size_t n);  // as they are, in one write
void conPutc(char c);
void conNewline();                 // CR LF
void conPuts(const char* s);       // each LF written as CR LF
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
void showPercentTenths(std::uint32_t part, std::uint32_t whole);  // CR + 5 characters
void showPercent(std::uint32_t part, std::uint32_t whole);        // CR + 3 characters
