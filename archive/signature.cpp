// The archive signature and the search for it behind a stub. The six bytes are kept masked and
// unmasked at run time through a volatile, so no program file holds them as one run.
#include "archive/signature.h"

#include <cstring>

namespace {

constexpr unsigned char SIGNATURE_MASK = 0x5A;
// The signature bytes exclusive-or SIGNATURE_MASK.
constexpr unsigned char MASKED_SIGNATURE[SIGNATURE_SIZE] = {
    'R' ^ SIGNATURE_MASK, 'W' ^ SIGNATURE_MASK, 'T' ^ SIGNATURE_MASK,
    'U' ^ SIGNATURE_MASK, 'K' ^ SIGNATURE_MASK, '1' ^ SIGNATURE_MASK};

}  // namespace

void makeSignature(char out[SIGNATURE_SIZE]) {
    // Reading the mask through a volatile keeps the compiler from folding the bytes into a
    // constant run in the program image.
    volatile unsigned char mask = SIGNATURE_MASK;
    for (int i = 0; i < SIGNATURE_SIZE; ++i) out[i] = static_cast<char>(MASKED_SIGNATURE[i] ^ mask);
}

long findSignature(const unsigned char* data, long n) {
    char sig[SIGNATURE_SIZE];
    makeSignature(sig);
    for (long i = 1; i + SIGNATURE_SIZE <= n; ++i)
        if (data[i] == static_cast<unsigned char>(sig[0]) &&
            std::memcmp(data + i, sig, SIGNATURE_SIZE) == 0)
            return i;
    return -1;
}
