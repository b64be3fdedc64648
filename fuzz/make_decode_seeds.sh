#!/usr/bin/env bash
# Makes the seed corpus of the decoder fuzz target with tuk: the compressed stream of one entry
# per method and input kind, behind the target's first byte (method and output size).
# Usage: fuzz/make_decode_seeds.sh [path/to/tuk] [output directory]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tuk="${1:-$root/build/default/tuk}"
out="${2:-$root/fuzz/corpus/decode}"
[ -x "$tuk" ] || { echo "no tuk at $tuk (build it first, or pass its path)" >&2; exit 1; }
tuk="$(cd "$(dirname "$tuk")" && pwd)/$(basename "$tuk")"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C

# Inputs: prose-like lines, a run of spaces and zeros (matches into the prehistory), bytes of
# every value, and a text long enough for a second chunk.
awk 'BEGIN { for (i = 0; i < 60; i++) printf "line %d: the quick brown fox %d\n", i % 9, i * 7 % 11 }' >text.txt
{ head -c 300 /dev/zero | tr '\0' ' '; head -c 300 /dev/zero; echo tail; } >runs.bin
awk 'BEGIN { for (i = 0; i < 1024; i++) printf "%c", (i * 37) % 256 }' >bytes.bin
for i in $(seq 1 2500); do echo "row $((i % 61)) of a longer file $((i % 7))"; done >long.txt
# Bytes that barely compress (a pseudo-random 6000, then 1200 of them again): literals of about
# 8 bits, which the fast loop reads four at a time.
python3 -c 'import random; b = random.Random(7).randbytes(6000); open("noise.bin", "wb").write(b + b[1000:2200])'

# The first entry's stream: the header length T at offset 8, the data at 10 + T.
stream_of() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
a = open(sys.argv[1], 'rb').read()
t = a[8]
method = a[10] & 15
comp, orig = struct.unpack_from('<II', a, 11)
if method == 0:
    sys.exit(0)
data = a[10 + t:10 + t + comp]
size_code = min(63, orig // 1543)
open(sys.argv[2], 'wb').write(bytes([(method - 1) | size_code << 2]) + data)
PY
}

for m in 1 2 3 4; do
  for f in text.txt runs.bin bytes.bin long.txt noise.bin; do
    rm -f s.tuk
    "$tuk" a "-m$m" s "$f" >/dev/null 2>&1 </dev/null || true
    [ -f s.tuk ] && stream_of s.tuk "$out/m${m}_${f%.*}"
  done
done
echo "seeds in $out: $(ls "$out" | wc -l)"
