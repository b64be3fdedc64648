// The s command: a self-extracting program made of the stub and the archive.
#pragma once

void createSelfExtractor();
