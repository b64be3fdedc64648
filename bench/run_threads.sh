#!/usr/bin/env bash
# Entries on several threads: `tuk a -m4 -q5` and `tuk t` on the benchmark corpus and on 10,000
# small files, at TUK_THREADS=1 and at the given counts, in one run on the same files. Wall time
# least and median of N rounds, and the peak resident memory (/usr/bin/time -v) of the rounds.
# Also checks that every thread count wrote the same archive bytes. Builds a release tuk first.
# Usage: bench/run_threads.sh [corpus directory, default bench/corpus] [rounds, default 5]
#        [thread counts, default "1 8"]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="$(cd "${1:-$root/bench/corpus}" && pwd)"
rounds="${2:-5}"
counts="${3:-1 8}"
build="$root/build-bench"
export LC_ALL=C
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target tuk >/dev/null
tuk="$build/tuk"
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian: apt-get install time)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# 100 directories of small text files cut from system prose (as bench/run_files.sh makes them).
tree() {
  local dir=$1 count=$2 per=$(( $2 / 100 )) text
  text="$(cat /usr/share/common-licenses/* 2>/dev/null | head -c 400000)"
  [ -n "$text" ] || text="$(seq 1 60000)"
  for ((d = 0; d < 100; d++)); do
    mkdir -p "$dir/d$d"
    for ((f = 0; f < per; f++)); do
      local off=$(( (d * per + f) * 37 % 300000 )) len=$(( 200 + (d * 7 + f * 13) % 1800 ))
      printf '%s' "${text:off:len}" >"$dir/d$d/f$f.txt"
    done
  done
}
small="$work/small"
tree "$small" 10000

# measure <label> <threads> <command...>: rounds of the command in its own shell; prints least
# and median wall seconds and the largest peak resident set in MB.
measure() {
  local label=$1 threads=$2; shift 2
  local times=() peak=0 t m
  for ((i = 0; i < rounds; i++)); do
    TUK_THREADS=$threads /usr/bin/time -f '%e %M' -o "$work/time" bash -c "$*" >/dev/null 2>&1 </dev/null
    read -r t m <"$work/time"
    times+=("$t")
    [ "$m" -gt "$peak" ] && peak=$m
  done
  local sorted=($(printf '%s\n' "${times[@]}" | sort -n))
  printf '%-28s %3s %9s %9s %8.1f\n' "$label" "$threads" "${sorted[0]}" \
    "${sorted[$(( rounds / 2 ))]}" "$(echo "$peak / 1024" | bc -l)"
}

# The corpus in one run; the small files in runs of 20 directories (tuk keeps 2048 names a run).
corpus_add() { echo "rm -f $work/c.tuk && cd $corpus && setsid $tuk a -m4 -q5 $work/c.tuk '*.*'"; }
small_add() {
  local cmd="rm -f $work/s.tuk && cd $small"
  for ((b = 0; b < 100; b += 20)); do
    cmd+=" && setsid $tuk a -m4 -q5 $work/s.tuk"
    for ((d = b; d < b + 20; d++)); do cmd+=" 'd$d/*.*'"; done
  done
  echo "$cmd"
}

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) CPUs, load $(cut -d' ' -f1 /proc/loadavg)"
echo "corpus: $(du -sb "$corpus" | cut -f1) bytes in $(ls "$corpus" | wc -l) files; small: 10000 files"
printf '%-28s %3s %9s %9s %8s\n' command thr least median peakMB
for threads in $counts; do
  measure "a -m4 -q5 corpus" "$threads" "$(corpus_add)"
  cp "$work/c.tuk" "$work/c$threads.tuk"
  measure "t corpus" "$threads" "cd $work && setsid $tuk t c.tuk"
  measure "a -m4 -q5 10,000 files" "$threads" "$(small_add)"
  cp "$work/s.tuk" "$work/s$threads.tuk"
  measure "t 10,000 files" "$threads" "cd $work && setsid $tuk t s.tuk"
done
first=${counts%% *}
for threads in $counts; do
  cmp -s "$work/c$first.tuk" "$work/c$threads.tuk" && cmp -s "$work/s$first.tuk" "$work/s$threads.tuk" ||
    { echo "archives of $threads threads differ from those of $first" >&2; exit 1; }
done
echo "archives identical for thread counts: $counts"
