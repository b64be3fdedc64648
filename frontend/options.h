// The options of the archive operations as the command line decides them: each record is
// built from settings when an operation needs it.
#pragma once

#include "archive/add.h"

// Where stored names start, by switch p.
PathMode storedPathMode();
// Adding (a, u): method, q level, text rule, path mode, copy extensions and switch z.
AddOptions addOptions();
