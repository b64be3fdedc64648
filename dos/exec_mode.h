// Making a written file an executable program on the host (the self-extracting programs).
#pragma once

// Gives the existing file name the mode 0755 less the process umask. False on failure.
bool dosMakeExecutable(const char* name);
