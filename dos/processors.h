// What the host says about the processors the program may use and the environment it was
// started with, for the front end's choice of how many files it works on at once.
#pragma once

// The number of processors online (at least 1).
int dosOnlineProcessors();
// The value of the environment variable `name`, or nullptr when it is not set.
const char* dosEnvironment(const char* name);
