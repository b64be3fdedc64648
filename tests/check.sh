#!/usr/bin/env bash
# Builds and runs the whole test suite twice: the normal build (whose packages are then made and
# listed), then the build with AddressSanitizer and UndefinedBehaviorSanitizer; builds everything
# once more as a plain Release build (the optimiser there warns about other things). Then each
# fuzz target runs for a minute, when clang with its fuzzer runtime is there. Warnings are errors
# in all of these builds.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset default
if command -v cpack >/dev/null 2>&1 && command -v dpkg-deb >/dev/null 2>&1; then
  bash tests/package.sh
else
  echo "cpack or dpkg-deb is missing: packages not made"
fi
cmake --workflow --preset asan
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTUK_WERROR=ON >/dev/null
cmake --build build/release -j"$(nproc)" >/dev/null
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe/probe.cpp"
if command -v clang++ >/dev/null 2>&1 &&
    clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  fuzz/run.sh 60
else
  echo "clang with its fuzzer runtime is missing: fuzz runs skipped"
fi
