#!/usr/bin/env bash
# Builds tuk and its self-extractor stub (nothing else: no tests) and shows them at work on a
# few files in a scratch directory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/demo"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target tuk xpand_static -j"$(nproc 2>/dev/null || echo 4)" >/dev/null
tuk="$build/tuk"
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
"$tuk" l --list=tsv demo
"$tuk" p --quiet demo docs/readme.md | cmp - docs/readme.md
"$tuk" s demo
mkdir out && cd out
../demo.exe --list
../demo.exe
cmp docs/readme.md ../docs/readme.md && echo "docs/readme.md unpacked unchanged"
