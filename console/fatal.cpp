// The error exit shared by tuk and xpand: one message on standard error, then the exit code.
// Owns the quote characters around the name (parentheses in tuk, apostrophes in xpand).
#include "console/fatal.h"

#include <cstddef>
#include <cstring>

#include "console/brk.h"
#include "console/textout.h"
#include "dos/console_io.h"

namespace {

// Room to build the whole message for one write; longer ones go out in parts.
constexpr std::size_t MESSAGE_ROOM = 1024;

char nameOpen = '(';
char nameClose = ')';

// Appends s at buf[*used] when it fits; false when it does not.
bool append(char* buf, std::size_t* used, const char* s) {
    std::size_t n = std::strlen(s);
    if (*used + n >= MESSAGE_ROOM) return false;
    std::memcpy(buf + *used, s, n + 1);
    *used += n;
    return true;
}

}  // namespace

void setFatalNameQuotes(char open, char close) {
    nameOpen = open;
    nameClose = close;
}

void fatalError(const char* message, const char* name, int code) {
    const bool named = name != nullptr && name[0] != '\0';
    const char before[3] = {' ', nameOpen, '\0'};
    const char after[4] = {nameClose, '!', '\n', '\0'};
    char buf[MESSAGE_ROOM];
    std::size_t used = 0;
    buf[0] = '\0';
    bool whole = append(buf, &used, "\n") && append(buf, &used, message);
    if (named)
        whole = whole && append(buf, &used, before) && append(buf, &used, name) &&
                append(buf, &used, after);
    else
        whole = whole && append(buf, &used, "!\n");
    if (whole) {
        errText(buf);
    } else {
        errText("\n");
        errText(message);
        if (named) {
            errText(before);
            errText(name);
            errText(after);
        } else {
            errText("!\n");
        }
    }
    removeBreakHandler();
    dosExit(code);
}
