#!/usr/bin/env bash
# Compares the codec with gzip and libdeflate on the mixed corpus of bench/make_corpus.sh, in one
# run on the same files: tuk's squeeze (method 4, level 5) against gzip -6 and libdeflate-gzip -6,
# and tuk's unsqueeze with its CRC check (t, and x writing the files) against gzip -d and
# libdeflate-gunzip. The other tools
# and tuk (a, t) are timed as whole processes over the corpus (CPU time, best of N runs);
# bench_codec gives the in-process figures (thread CPU time, least and median of N rounds),
# beside an older revision's (BASE) and libdeflate's. Builds a release tuk and bench_codec in
# build-bench/ first.
# Usage: [BASE=<git revision>] bench/run_codec.sh [runs, default 5] [corpus directory]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
corpus="${2:-$root/bench/corpus}"
build="$root/build-bench"
export LC_ALL=C

[ -d "$corpus" ] && [ -n "$(ls -A "$corpus")" ] || "$root/bench/make_corpus.sh" "$corpus" >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target tuk bench_codec >/dev/null
cmake --build "$build" -j"$(nproc)" --target bench_libdeflate >/dev/null 2>&1 || true
tuk="$build/tuk"
bench="$build/bench/bench_codec"

if ! command -v libdeflate-gunzip >/dev/null; then
  echo "libdeflate-gunzip is missing (Debian: apt-get install libdeflate-tools); its rows stay empty" >&2
fi

files=("$corpus"/*)
total=$(cat "${files[@]}" | wc -c)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# best <command...>: the least CPU time (user + system, the command and its children) of `runs`
# runs, in seconds. CPU time rather than wall time, so that other load on the machine counts less.
best() {
  local b="" t
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -o "$work/time" -f "%U %S" bash -c "$*" >/dev/null 2>&1 </dev/null
    t=$(awk '{ printf "%.3f", $1 + $2 }' "$work/time")
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
# peak <command...>: the largest resident set in KB of the command and its children.
peak() { /usr/bin/time -o "$work/rss" -f %M "$@" >/dev/null 2>&1 </dev/null; tail -n 1 "$work/rss"; }
mbps() { echo "scale=1; $total / $1 / 1000000" | bc -l 2>/dev/null || echo "-"; }

# Whole-corpus loops, one process per file as a user would run them.
gz_c() { for f in "$corpus"/*; do gzip -6 -c "$f" >"$work/$(basename "$f").gz"; done; }
gz_d() { for f in "$work"/*.gz; do gzip -d -c "$f" >/dev/null; done; }
ld_c() { for f in "$corpus"/*; do libdeflate-gzip -6 -c "$f" >"$work/$(basename "$f").ld"; done; }
ld_d() { for f in "$work"/*.gz; do libdeflate-gunzip -c "$f" >/dev/null; done; }
tuk_a() { rm -f "$work/corpus.tuk"; (cd "$corpus" && setsid "$tuk" a -m4 -q5 "$work/corpus" ./*); }
tuk_t() { setsid "$tuk" t "$work/corpus"; }
tuk_x() { rm -rf "$work/x" && mkdir "$work/x" && (cd "$work/x" && setsid "$tuk" x "$work/corpus"); }
export -f gz_c gz_d ld_c ld_d tuk_a tuk_t tuk_x
export work corpus tuk

row() { printf '%-38s %10s %10s %10s %10s\n' "$@"; }

gz_c
gzsize=$(cat "$work"/*.gz | wc -c)
ratio() { echo "scale=3; $1 / $gzsize" | bc -l; }

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) CPUs, load $(cut -d' ' -f1 /proc/loadavg)"
echo "corpus: ${#files[@]} files, $total bytes; MB/s of original bytes per CPU second, best of $runs runs"
row "tool (compress / decompress)" "comp MB/s" "dec MB/s" "size/gzip" "peak KB"

row "gzip -6 / gzip -d" "$(mbps "$(best gz_c)")" "$(mbps "$(best gz_d)")" "1.000" \
  "$(peak bash -c 'gz_c; gz_d')"

if command -v libdeflate-gunzip >/dev/null; then
  t_c=$(best ld_c)
  ld_c
  row "libdeflate-gzip -6 / libdeflate-gunzip" "$(mbps "$t_c")" "$(mbps "$(best ld_d)")" \
    "$(ratio "$(cat "$work"/*.ld | wc -c)")" "$(peak bash -c 'ld_c; ld_d')"
fi

t_c=$(best tuk_a)
tuk_a >/dev/null 2>&1
row "tuk a -m4 -q5 / tuk t" "$(mbps "$t_c")" "$(mbps "$(best tuk_t)")" \
  "$(ratio "$(wc -c <"$work/corpus.tuk")")" "$(peak bash -c 'tuk_a; tuk_t')"
row "tuk a -m4 -q5 / tuk x (files written)" "$(mbps "$t_c")" "$(mbps "$(best tuk_x)")" \
  "$(ratio "$(wc -c <"$work/corpus.tuk")")" "$(peak bash -c 'tuk_x')"

# In process: squeeze, and unsqueeze with the CRC, without process start or file writes. With
# BASE=<git revision>, bench_codec built from that revision runs in turn with this one (before and
# after in one run); libdeflate's inflate with its CRC-32 runs in turn too, where it is built.
# Each round runs every program once; the rows give the least and the median of the rounds.
progs=("$bench") labels=("this tree")
if [ -n "${BASE:-}" ]; then
  base_src="$build/base-src"
  rm -rf "$base_src" && mkdir -p "$base_src"
  git -C "$root" archive "$BASE" | tar -x -C "$base_src"
  cmake -S "$base_src" -B "$build/base" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build/base" -j"$(nproc)" --target bench_codec >/dev/null
  progs=("$build/base/bench/bench_codec" "$bench") labels=("$BASE" "this tree")
fi
declare -A SQ UN
for ((r = 0; r < runs; r++)); do
  for i in "${!progs[@]}"; do
    out="$(setsid "${progs[$i]}" -r1 "$corpus" 2>/dev/null)"
    read -r _ inBytes outBytes SQ[$i,$r] UN[$i,$r] status < <(echo "$out" | grep '^total ')
    [ "$status" = ok ] || { echo "bench_codec (${labels[$i]}): CRC mismatch" >&2; exit 1; }
  done
  if [ -x "$build/bench/bench_libdeflate" ]; then
    read -r _ _ UN[ld,$r] < <("$build/bench/bench_libdeflate" -r1 "$corpus" | grep '^total ')
  fi
done
# minmed <array> <index>: "least median" of the rounds' seconds.
minmed() {
  local -n a=$1
  for ((r = 0; r < runs; r++)); do echo "${a[$2,$r]}"; done | sort -g |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print v[1], m }'
}
rate() { awk -v b="$inBytes" -v t="$1" 'BEGIN { printf "%.1f", b / t / 1e6 }'; }
echo
echo "in process, MB/s of original bytes by the least / median time of $runs rounds:"
printf '%-36s %17s %17s
' "program" "squeeze" "unsqueeze+CRC"
for i in "${!progs[@]}"; do
  read -r smin smed < <(minmed SQ "$i")
  read -r umin umed < <(minmed UN "$i")
  printf '%-36s %17s %17s
' "bench_codec, ${labels[$i]}" "$(rate "$smin") / $(rate "$smed")" \
    "$(rate "$umin") / $(rate "$umed")"
done
if [ -n "${UN[ld,0]:-}" ]; then
  read -r umin umed < <(minmed UN ld)
  printf '%-36s %17s %17s
' "libdeflate inflate+CRC (level 6)" "-" "$(rate "$umin") / $(rate "$umed")"
fi
rss=$(peak setsid "$bench" -r1 "$corpus")
echo "bench_codec peak resident set: $rss KB (corpus included)"
echo
echo "per file, in process (this tree, best of $runs):"
setsid "$bench" "-r$runs" "$corpus" 2>/dev/null | grep -v '^total '
