// Permission modes of written files on the host: self-extracting programs are made executable,
// and a rebuilt archive keeps the permissions of the archive it replaces.
#pragma once

// Gives the existing file name the mode 0755 less the process umask. False on failure.
bool dosMakeExecutable(const char* name);
// Gives the existing file `to` the permission bits of the existing file `from`. False on failure.
bool dosCopyMode(const char* from, const char* to);
