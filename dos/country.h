// Host facts that DOS programs ask for: locale start-up, country date and time format, the
// switch character and the code page 437 upper-case table.
#pragma once
#include <cstdint>

struct DosCountry {
    std::uint16_t dateOrder;  // 0 month-day-year, 1 day-month-year, 2 year-month-day
    char dateSep;
    char timeSep;
    std::uint16_t clock24;    // 1: 24-hour clock
};

void dosInit();                        // adopts the host locale; call once at start
void dosGetCountry(DosCountry* out);   // from LC_TIME
char dosSwitchChar();                  // always '-' on the host
bool dosLocaleIsUtf8();                // text leaving the program is converted to UTF-8
// Upper-case forms of the bytes 0x80..0xFF in code page 437 (128 entries).
const std::uint8_t* dosUpperTable();
