#!/usr/bin/env bash
# Whole-process comparison on the benchmark corpus of bench/make_corpus.sh, all tools in one run:
# tuk a -m4 -q5 (one thread and all cores through TUK_THREADS) against gzip -6, pigz -6 (one
# thread and all cores), libdeflate-gzip -6 and zstd -3; tuk t against gzip -t, gzip -d, pigz -d,
# libdeflate-gunzip -t and zstd -t. Each round runs every command once, in turn, so that a change
# of load on the machine touches all of them alike; the table gives the least and the median wall
# time of the rounds, the speed against gzip -6 (or gzip -t for the decoders), the output size
# against gzip's and the peak resident set (/usr/bin/time). A tool that is not installed is named
# and its rows are left out. Builds a release tuk in build-bench/ first.
# With TUK_BEFORE=<an older tuk>, that program's a and t (one thread and all cores)
# run in the same rounds (before and after).
# Every command runs through the same wrapper (bash -c, which also starts /usr/bin/time's child);
# the wrapper alone is timed in the same rounds and the last lines give tuk's ratios net of it.
# Usage: [TUK_BEFORE=<tuk>] bench/run_compare.sh [rounds, default 5] [corpus directory]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-5}"
corpus="${2:-$root/bench/corpus}"
build="$root/build-bench"
cores="$(nproc)"
export LC_ALL=C

[ -d "$corpus" ] && [ -n "$(ls -A "$corpus")" ] || "$root/bench/make_corpus.sh" "$corpus" >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$cores" --target tuk >/dev/null
tuk="$build/tuk"

have() { command -v "$1" >/dev/null; }
for t in gzip pigz libdeflate-gzip libdeflate-gunzip zstd; do
  have "$t" || echo "$t is missing (Debian: apt-get install ${t/libdeflate-*/libdeflate-tools}); its rows are left out" >&2
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (Debian: apt-get install time)" >&2; exit 1; }

files=("$corpus"/*)
total=$(cat "${files[@]}" | wc -c)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/gz" "$work/ld" "$work/zst" "$work/pz"

# The commands, one process per file for the single-file tools, as a user would run them. Each
# takes no arguments and writes into $work; the decoders read what the compressors wrote.
c_tuk1() { rm -f "$work/corpus.tuk"; (cd "$corpus" && TUK_THREADS=1 setsid "$tuk" a -m4 -q5 "$work/corpus" ./*); }
c_tukN() { rm -f "$work/corpus.tuk"; (cd "$corpus" && TUK_THREADS=$cores setsid "$tuk" a -m4 -q5 "$work/corpus" ./*); }
c_gzip() { for f in "$corpus"/*; do gzip -6 -c "$f" >"$work/gz/${f##*/}.gz"; done; }
c_pigz1() { for f in "$corpus"/*; do pigz -f -6 -p 1 -c "$f" >"$work/pz/${f##*/}.gz"; done; }
c_pigzN() { for f in "$corpus"/*; do pigz -f -6 -p "$cores" -c "$f" >"$work/pz/${f##*/}.gz"; done; }
c_ld() { for f in "$corpus"/*; do libdeflate-gzip -6 -c "$f" >"$work/ld/${f##*/}.gz"; done; }
c_zstd() { for f in "$corpus"/*; do zstd -q -3 -c "$f" >"$work/zst/${f##*/}.zst"; done; }
d_tuk1() { TUK_THREADS=1 setsid "$tuk" t "$work/corpus"; }
d_tukN() { TUK_THREADS=$cores setsid "$tuk" t "$work/corpus"; }
d_gzipt() { gzip -t "$work"/gz/*.gz; }
d_gzipd() { for f in "$work"/gz/*.gz; do gzip -d -c "$f" >/dev/null; done; }
d_pigz() { for f in "$work"/gz/*.gz; do pigz -d -p "$cores" -c "$f" >/dev/null; done; }
d_ld() { for f in "$work"/ld/*.gz; do libdeflate-gunzip -t "$f"; done; }
d_zstd() { zstd -q -t "$work"/zst/*.zst; }
c_old() { rm -f "$work/old.tuk"; (cd "$corpus" && TUK_THREADS=1 setsid "$TUK_BEFORE" a -m4 -q5 "$work/old" ./*); }
c_oldN() { rm -f "$work/old.tuk"; (cd "$corpus" && TUK_THREADS=$cores setsid "$TUK_BEFORE" a -m4 -q5 "$work/old" ./*); }
d_old() { TUK_THREADS=1 setsid "$TUK_BEFORE" t "$work/old"; }
d_oldN() { TUK_THREADS=$cores setsid "$TUK_BEFORE" t "$work/old"; }
export -f c_old c_oldN d_old d_oldN
export TUK_BEFORE="${TUK_BEFORE:-}"
# The wrapper alone: the same bash -c with the same exported functions, running nothing. Its
# time is in every row; the net ratios at the end take it out.
c_none() { :; }
export -f c_none
export -f c_tuk1 c_tukN c_gzip c_pigz1 c_pigzN c_ld c_zstd d_tuk1 d_tukN d_gzipt d_gzipd d_pigz d_ld d_zstd
export work corpus tuk cores

# Rows: name, function, size of its output (a glob under $work, empty for decoders).
names=() funcs=() outs=()
add() { names+=("$1"); funcs+=("$2"); outs+=("$3"); }
add "tuk a -m4 -q5, TUK_THREADS=1" c_tuk1 "corpus.tuk"
add "tuk a -m4 -q5, TUK_THREADS=$cores" c_tukN "corpus.tuk"
[ -n "$TUK_BEFORE" ] && add "before: tuk a -m4 -q5, 1 thread" c_old "old.tuk"
[ -n "$TUK_BEFORE" ] && add "before: tuk a -m4 -q5, TUK_THREADS=$cores" c_oldN "old.tuk"
have gzip && add "gzip -6" c_gzip "gz/*"
have pigz && add "pigz -6 -p 1" c_pigz1 "pz/*"
have pigz && add "pigz -6 -p $cores" c_pigzN "pz/*"
have libdeflate-gzip && add "libdeflate-gzip -6" c_ld "ld/*"
have zstd && add "zstd -3" c_zstd "zst/*"
firstDecoder=${#names[@]}
add "tuk t, TUK_THREADS=1" d_tuk1 ""
add "tuk t, TUK_THREADS=$cores" d_tukN ""
[ -n "$TUK_BEFORE" ] && add "before: tuk t, 1 thread" d_old ""
[ -n "$TUK_BEFORE" ] && add "before: tuk t, TUK_THREADS=$cores" d_oldN ""
have gzip && add "gzip -t" d_gzipt ""
have gzip && add "gzip -d -c" d_gzipd ""
have pigz && add "pigz -d -p $cores -c (of gzip -6)" d_pigz ""
have libdeflate-gunzip && add "libdeflate-gunzip -t" d_ld ""
have zstd && add "zstd -t" d_zstd ""

# Sizes and peak memory from one run of each command (which also makes the decoders' input).
sizes=() peaks=()
for i in "${!funcs[@]}"; do
  /usr/bin/time -o "$work/rss" -f %M bash -c "${funcs[$i]}" >/dev/null 2>&1 </dev/null ||
    { echo "${names[$i]} failed" >&2; exit 1; }
  peaks[$i]=$(tail -n 1 "$work/rss")
  if [ -n "${outs[$i]}" ]; then
    # shellcheck disable=SC2086
    sizes[$i]=$(cd "$work" && cat ${outs[$i]} | wc -c)
  else
    sizes[$i]=""
  fi
done
TUK_THREADS=1 "$tuk" t "$work/corpus" >/dev/null 2>&1 </dev/null || { echo "tuk t failed" >&2; exit 1; }

# Rounds: every command once per round; wall time and CPU time (user + system) in microseconds.
# Row "none" is the wrapper alone.
declare -A T C
for ((r = 0; r < rounds; r++)); do
  s=$(date +%s%N)
  /usr/bin/time -o "$work/cpu" -f "%U %S" bash -c c_none >/dev/null 2>&1 </dev/null
  e=$(date +%s%N)
  T[none,$r]=$(((e - s) / 1000))
  for i in "${!funcs[@]}"; do
    s=$(date +%s%N)
    /usr/bin/time -o "$work/cpu" -f "%U %S" bash -c "${funcs[$i]}" >/dev/null 2>&1 </dev/null
    e=$(date +%s%N)
    T[$i,$r]=$(((e - s) / 1000))
    C[$i,$r]=$(awk '{ printf "%d", ($1 + $2) * 1e6 }' "$work/cpu")
  done
done
# stat <row> [C]: "min median" of the wall (or CPU) times in microseconds.
stat() {
  local -n times=${2:-T}
  for ((r = 0; r < rounds; r++)); do echo "${times[$1,$r]}"; done | sort -n |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print v[1], m }'
}

gzipRow() { for i in "${!names[@]}"; do [ "${names[$i]}" = "$1" ] && echo "$i"; done; }
refC=$(gzipRow "gzip -6" || true)
refD=$(gzipRow "gzip -t" || true)
gzsize=${refC:+${sizes[$refC]}}

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $cores CPUs, load $(cut -d' ' -f1 /proc/loadavg)"
echo "corpus: ${#files[@]} files, $total bytes; wall time of whole processes, $rounds rounds"
echo "min/med: least and median wall seconds; x gz: speed against gzip's (by min and by median);"
echo "cpu: least CPU seconds (user + system); MB/s: of original bytes by the least wall time"
fmt='%-36s %7s %7s %7s %7s %7s %7s %8s %8s\n'
printf "$fmt" "command" "min" "med" "cpu" "MB/s" "x gz" "x gz md" "size/gz" "peak KB"
read -r cmin cmed < <(stat "${refC:-0}")
read -r dmin dmed < <(stat "${refD:-$firstDecoder}")
for i in "${!names[@]}"; do
  [ "$i" = "$firstDecoder" ] && echo "(decoders: speed against gzip -t)"
  read -r mn md < <(stat "$i")
  read -r cpu _ < <(stat "$i" C)
  if [ "$i" -lt "$firstDecoder" ]; then rmin=$cmin rmed=$cmed; else rmin=$dmin rmed=$dmed; fi
  size="-"
  [ -n "${sizes[$i]}" ] && [ -n "$gzsize" ] && size=$(awk -v a="${sizes[$i]}" -v b="$gzsize" 'BEGIN { printf "%.3f", a / b }')
  awk -v n="${names[$i]}" -v mn="$mn" -v md="$md" -v rmin="$rmin" -v rmed="$rmed" -v tot="$total" \
    -v size="$size" -v peak="${peaks[$i]}" -v fmt="$fmt" -v cpu="$cpu" 'BEGIN {
      printf fmt, n, sprintf("%.3f", mn / 1e6), sprintf("%.3f", md / 1e6), sprintf("%.2f", cpu / 1e6),
        sprintf("%.1f", tot / mn), sprintf("%.2f", rmin / mn), sprintf("%.2f", rmed / md), size, peak }'
done

# Net of the wrapper: each tuk row's speed against gzip's with the wrapper's least (median) time
# taken out of both, i.e. the processes themselves.
read -r wmin wmed < <(stat none)
echo "wrapper alone (bash -c of an empty function): least $(awk -v t="$wmin" 'BEGIN { printf "%.3f", t / 1e6 }') s, median $(awk -v t="$wmed" 'BEGIN { printf "%.3f", t / 1e6 }') s; net of it:"
for i in "${!names[@]}"; do
  case "${names[$i]}" in *tuk*) ;; *) continue ;; esac
  read -r mn md < <(stat "$i")
  if [ "$i" -lt "$firstDecoder" ]; then rmin=$cmin rmed=$cmed; else rmin=$dmin rmed=$dmed; fi
  awk -v n="${names[$i]}" -v mn="$mn" -v md="$md" -v rmin="$rmin" -v rmed="$rmed" -v wmin="$wmin" \
    -v wmed="$wmed" 'BEGIN {
      printf "  %-36s x gz %5.2f   x gz md %5.2f\n", n, (rmin - wmin) / (mn - wmin), (rmed - wmed) / (md - wmed) }'
done
