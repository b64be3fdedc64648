// The settings record as the self-extractor has it: only the two separators are used (set by
// sfxMain), so the record lives in zeroed storage instead of carrying tuk's defaults in the file.
#include "console/settings.h"

Settings settings;
