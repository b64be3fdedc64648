// The current entry header: the one EntryHeader shared by the block reader, the driver and every
// entry operation.
#include "archive/format.h"

EntryHeader currentEntry;
