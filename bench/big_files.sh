#!/usr/bin/env bash
# Round trip of files from 2 GiB up to the largest size an entry can hold (4 GiB - 1) at every
# method: add, test, and print back compared byte for byte. Sparse files with a few blocks of
# text and noise spread over them, so the coder sees both runs and real data. Takes a few
# minutes per size and method; needs about three times the largest size in free space.
# Usage: bench/big_files.sh [tuk binary] [work directory] [methods] [sizes...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tuk="$(readlink -f "${1:-$root/build/default/tuk}")"
work="${2:-$(mktemp -d "${TMPDIR:-/tmp}/tukbig.XXXXXX")}"
methods="${3:-0 1 2 3 4}"
shift $(( $# > 3 ? 3 : $# ))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2147483648 3000000000 4294967295)
mkdir -p "$work"
cd "$work"
fail=0
for size in "${sizes[@]}"; do
  rm -f big.dat
  truncate -s "$size" big.dat
  # A megabyte of text near the start, of noise in the middle, of text near the end.
  for at in 1 $((size / 2 / 1048576)) $((size / 1048576 - 2)); do
    if [ "$at" = "$((size / 2 / 1048576))" ]; then
      head -c 1048576 /dev/urandom >chunk
    else
      (yes "a line of text that repeats, number $at" || true) | head -c 1048576 >chunk
    fi
    dd if=chunk of=big.dat bs=1048576 seek="$at" conv=notrunc status=none
  done
  for m in $methods; do
    rm -f arc.tuk
    start=$(date +%s.%N)
    "$tuk" a --quiet -m"$m" arc big.dat >/dev/null 2>add.err || { echo "size $size -m$m: add failed ($?)"; cat add.err; fail=1; continue; }
    added=$(date +%s.%N)
    "$tuk" t --quiet arc >/dev/null 2>test.err || { echo "size $size -m$m: test failed ($?)"; cat test.err; fail=1; }
    tested=$(date +%s.%N)
    if "$tuk" p --quiet arc big.dat | cmp -s - big.dat; then same=identical; else same=DIFFERENT; fail=1; fi
    done_=$(date +%s.%N)
    listed=$("$tuk" l --list=tsv arc 2>/dev/null | awk -F'\t' '$1 == "entry" {print $3 " -> " $4 ", method " $5}')
    printf 'size %10s  -m%s  add %6.1f s  test %6.1f s  print+cmp %6.1f s  archive %11s bytes  %s  (%s)\n' \
      "$size" "$m" "$(echo "$added - $start" | bc)" "$(echo "$tested - $added" | bc)" \
      "$(echo "$done_ - $tested" | bc)" "$(stat -c %s arc.tuk)" "$same" "$listed"
  done
done
rm -f big.dat chunk arc.tuk add.err test.err
exit $fail
