// Creates the directories on the way to a path's last component.
#pragma once

// Every missing directory before the last `sep` of path is created (failures ignored). The path
// is restored before return.
void makeParentDirs(char* path, char sep);
