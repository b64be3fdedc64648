#!/usr/bin/env bash
# Builds tuk and shows it at work on a few files in a scratch directory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
tuk="$top/build/default/tuk"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir docs
cp "$top/README.md" docs/readme.md
cp "$top/CMakeLists.txt" docs/build.txt
head -c 20000 /dev/urandom > noise.bin
set -x
"$tuk" a demo docs/readme.md docs/build.txt noise.bin
"$tuk" l demo
"$tuk" t demo
mkdir out && cd out
"$tuk" x ../demo
cmp docs/readme.md ../docs/readme.md && echo "docs/readme.md extracted unchanged"
