#!/usr/bin/env bash
# Builds the mixed benchmark corpus in bench/corpus/ (not checked in) from files that a stock
# Debian system has: prose, C headers, a program, tabular text and already-compressed data,
# each cut to a few MB. Files that are missing on this machine are passed over.
# Usage: bench/make_corpus.sh [output directory]
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$root/corpus}"
mkdir -p "$out"
cap() { head -c "$1"; }  # cap <bytes>: at most that many bytes of standard input
MB=$((1024 * 1024))

# Prose: licence texts and package copyright files.
{ cat /usr/share/common-licenses/* 2>/dev/null || true
  find /usr/share/doc -maxdepth 2 -name copyright -type f -print0 2>/dev/null | sort -z |
    xargs -0 cat 2>/dev/null || true; } | cap $((6 * MB)) >"$out/prose.txt"

# Source code: C headers.
find /usr/include -name '*.h' -type f -print0 2>/dev/null | sort -z | xargs -0 cat 2>/dev/null |
  cap $((8 * MB)) >"$out/source.h" || true

# A program: cmake, or the largest of a few ELF files.
bin=""
for f in /usr/bin/cmake /usr/bin/gdb /usr/bin/python3 /usr/bin/perl /usr/bin/bash; do
  [ -f "$f" ] || continue
  f="$(readlink -f "$f")"
  if [ -z "$bin" ] || [ "$(stat -c %s "$f")" -gt "$(stat -c %s "$bin")" ]; then bin="$f"; fi
done
[ -n "$bin" ] && cap $((8 * MB)) <"$bin" >"$out/program.bin"

# Tabular text.
cat /usr/share/zoneinfo/tzdata.zi /etc/services /etc/mime.types /usr/share/misc/pci.ids \
  /usr/share/hwdata/pci.ids /usr/share/misc/usb.ids /usr/share/perl/*/Unicode/Collate/allkeys.txt \
  2>/dev/null | cap $((6 * MB)) >"$out/tables.txt" || true

# Already compressed: .gz files from the documentation.
find /usr/share/doc -name '*.gz' -type f -print0 2>/dev/null | sort -z | xargs -0 cat 2>/dev/null |
  cap $((3 * MB)) >"$out/compressed.gz" || true

find "$out" -type f -empty -delete
ls -l "$out"
du -sh "$out"
