#!/usr/bin/env bash
# Builds and runs the whole test suite twice: the normal build, then the build with
# AddressSanitizer and UndefinedBehaviorSanitizer. Fuzz targets run briefly when clang is there.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset default
cmake --workflow --preset asan
if [ -x fuzz/run.sh ] && command -v clang++ >/dev/null 2>&1; then
  fuzz/run.sh 60
fi
