// The error exit and the exit codes of both programs.
#pragma once

enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_MEMORY = 1,          // "Out of memory" (also the usage text)
    EXIT_WRITE_ARCHIVE = 2,   // "Can't write" (archive)
    EXIT_WRITE_TEMP = 3,      // "Can't write" ("temp arcfile")
    EXIT_WRITE_OUTPUT = 4,    // "Can't write" (output file)
    EXIT_READ = 5,            // "Can't read" (archive)
    EXIT_SKIPPED = 6,         // quiet mode: a warning went to standard error (a file skipped)
    EXIT_OPEN_ARCHIVE = 7,    // "Can't open" (archive)
    EXIT_OPEN_COMMENT = 8,    // "Can't open" (comment file)
    EXIT_OPEN_STUB = 9,       // "Can't open" (stub)
    EXIT_OPEN_TEMP = 10,      // "Can't open" (temporary or list file)
    EXIT_CREATE_ARCHIVE = 11, // "Can't create" (archive)
    EXIT_CREATE_LIST = 12,    // "Can't create" ("$TK$$TK$.LS2")
    EXIT_CREATE_OUTPUT = 13,  // "Can't create" (output file)
    EXIT_CREATE_SFX = 14,     // "Can't create" (new program)
    EXIT_HEADER_SUM = 19,
    EXIT_HEADER_SIZE = 20,
    EXIT_EXTENSIONS = 21,
    EXIT_SWITCH = 22,
    EXIT_SUBDIRS_STRIP = 23,
    EXIT_BREAK = 24,          // "^Break pressed", "Terminated by user"
    EXIT_NOT_ARCHIVE = 25,
    EXIT_SFX_CHANGE = 26,
    EXIT_NOT_DOS = 27,
    EXIT_ERRORS_FOUND = 28,
    EXIT_CORRUPTED_FILE = 29,
    EXIT_CORRUPT_ARCHIVE = 30,
};

// Writes "\n", the message, " (name)" (xpand: " 'name'") when name is non-empty, "!" and "\n" to
// standard error, removes the break handler and ends the program with the code.
[[noreturn]] void fatalError(const char* message, const char* name, int code);
// xpand shows names in apostrophes instead of parentheses.
void setFatalNameQuotes(char open, char close);
