// The options of the archive operations as the command line decides them: each record is
// built from settings when an operation needs it.
#pragma once

#include "archive/add.h"
#include "archive/extract.h"

// Where stored names start, by switch p.
PathMode storedPathMode();
// Adding (a, u): method, q level, text rule, path mode, copy extensions and switch z.
AddOptions addOptions();
// Extracting and testing (x, e, p, t), with the overwrite mode of switch o put into *mode.
ExtractOptions extractOptions(Overwrite* mode);
// Keeps the overwrite mode, which the overwrite question may have changed, for the rest of the
// run.
void keepOverwriteMode(Overwrite mode);
