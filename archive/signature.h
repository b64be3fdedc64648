// The archive signature, assembled at run time so that no program holds it as one run of bytes
// (a self-extractor would otherwise find itself instead of the archive behind it).
#pragma once
#include "archive/format.h"

// Writes the six signature bytes to out.
void makeSignature(char out[SIGNATURE_SIZE]);
// Offset of the first signature that starts at 1 or later and lies wholly inside data[0..n),
// or -1.
long findSignature(const unsigned char* data, long n);
