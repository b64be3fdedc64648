#!/usr/bin/env bash
# One file too large to be held in memory by `tuk a` (the corpus files joined end to end up to the
# given size): `tuk a -m4 -q5` at TUK_THREADS=1 and at the given counts, and pigz -6 with as many
# threads, in the same rounds. Wall time least and median of N rounds, peak resident memory
# (/usr/bin/time) of the rounds; also checks that every thread count wrote the same archive.
# The file is made in a temporary directory and removed at the end (it needs its size free there).
# Usage: bench/run_large_file.sh [tuk, default build/default/tuk] [size in MB, default 90]
#        [rounds, default 5] [thread counts, default "8"] [corpus directory, default bench/corpus]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tuk="$(readlink -f "${1:-$root/build/default/tuk}")"
megabytes="${2:-90}"
rounds="${3:-5}"
counts="${4:-8}"
corpus="$(cd "${5:-$root/bench/corpus}" && pwd)"
export LC_ALL=C
[ -x "$tuk" ] || { echo "no tuk at $tuk (build it first)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian: apt-get install time)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

bytes=$((megabytes * 1048576))
corpusBytes=$(cat "$corpus"/* | wc -c)
[ "$corpusBytes" -gt 0 ] || { echo "the corpus at $corpus is empty" >&2; exit 1; }
for ((i = 0; i <= bytes / corpusBytes; i++)); do cat "$corpus"/*; done | head -c "$bytes" \
  >"$work/large.dat" || true
[ "$(stat -c %s "$work/large.dat")" = "$bytes" ] || { echo "could not make the file" >&2; exit 1; }

# run NAME COMMAND...: one timed round, its wall seconds and peak KB appended to $work/NAME.
run() {
  local name=$1
  shift
  /usr/bin/time -o "$work/time" -f "%e %M" "$@" >/dev/null 2>&1
  cat "$work/time" >>"$work/$name"
}

for ((r = 1; r <= rounds; r++)); do
  for t in 1 $counts; do
    rm -f "$work/t$t.tuk"
    (cd "$work" && run "tuk$t" env TUK_THREADS="$t" "$tuk" a -m4 -q5 "t$t" large.dat)
  done
  for t in $counts; do
    command -v pigz >/dev/null && run "pigz$t" sh -c "pigz -6 -p $t -c '$work/large.dat' >/dev/null"
  done
done

same=yes
for t in $counts; do cmp -s "$work/t1.tuk" "$work/t$t.tuk" || same=NO; done
printf '%s MB, %s rounds, load %s\n' "$megabytes" "$rounds" "$(cut -d' ' -f1-3 /proc/loadavg)"
for f in "$work"/tuk* "$work"/pigz*; do
  [ -f "$f" ] || continue
  sort -n "$f" | awk -v name="$(basename "$f")" '
    { t[NR] = $1; if ($2 > m) m = $2 }
    END { printf "%-8s least %6.2f s  median %6.2f s  peak %6.1f MB\n", name, t[1], t[int((NR + 1) / 2)], m / 1024 }'
done
echo "archives the same at every thread count: $same"
[ "$same" = yes ]
