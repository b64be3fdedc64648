#!/usr/bin/env bash
# Makes the seed corpus of the archive fuzz target with tuk itself: small archives with entries of
# every method, stored and squeezed comments, directories, a special block, an entry larger than
# one 32 KB chunk, and an archive behind a stub.
# Usage: fuzz/make_seeds.sh [path/to/tuk] [output directory]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tuk="${1:-$root/build/default/tuk}"
out="${2:-$root/fuzz/corpus/archive}"
[ -x "$tuk" ] || { echo "no tuk at $tuk (build it first, or pass its path)" >&2; exit 1; }
tuk="$(cd "$(dirname "$tuk")" && pwd)/$(basename "$tuk")"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C
run() { "$tuk" "$@" >/dev/null 2>&1 </dev/null; }

text() {  # text <lines> <seed>: compressible lines
  awk -v n="$1" -v s="$2" 'BEGIN { for (i = 0; i < n; i++) printf "line %d of seed %d: %s\n", i % 7, s, (i * s) % 13 }'
}

printf 'RWTUK1\0\3\0' >"$out/empty.tuk"

text 4 1 >small.txt
run a -m0 stored small.txt && cp stored.tuk "$out/stored.tuk"
for m in 1 2 3 4; do
  text 40 "$m" >"m$m.txt"
  run a "-m$m" "method$m" "m$m.txt" && cp "method$m.tuk" "$out/method$m.tuk"
done

# Every method in one archive, with a squeezed comment in front.
run a -m0 mixed small.txt
for m in 1 2 3 4; do run a "-m$m" mixed "m$m.txt"; done
text 30 9 >note.txt
run c mixed note.txt && cp mixed.tuk "$out/mixed_comment.tuk"

# A short comment, which stays stored.
echo "short" >short.txt
cp stored.tuk storedcomment.tuk
run c storedcomment short.txt && cp storedcomment.tuk "$out/stored_comment.tuk"

# Paths, and an empty file.
mkdir -p dir/sub
text 10 5 >dir/sub/deep.txt
: >dir/empty.txt
run a -p2 paths dir/sub/deep.txt dir/empty.txt && cp paths.tuk "$out/paths.tuk"

# More than one chunk of output: matches that straddle the 32 KB boundary.
for i in $(seq 1 1500); do echo "row $((i % 50)) of the long file"; done >long.txt
run a long long.txt && cp long.tuk "$out/long.tuk"

# A special block (type 5, three bytes) in front of the entries of stored.tuk.
{ printf 'RWTUK1\0\3\5\3\0abc'; tail -c +9 stored.tuk; } >"$out/special_block.tuk"

# An archive behind a small stand-in stub, found by the signature search.
{ printf 'MZ'; head -c 300 /dev/zero; cat method4.tuk; } >"$out/behind_stub.exe"

echo "seeds in $out: $(ls "$out" | wc -l)"
