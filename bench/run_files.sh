#!/usr/bin/env bash
# Scale check: adds, lists, tests and extracts trees of many small files with tuk and with zip and
# unzip, in one run on the same files, for 1,000 and 10,000 files, so that the growth with the
# file count and the ratios to zip show. Wall time, best of N runs. Builds a release tuk first.
# Usage: bench/run_files.sh [runs, default 3]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
build="$root/build-bench"
export LC_ALL=C
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target tuk >/dev/null
tuk="$build/tuk"
command -v zip >/dev/null && command -v unzip >/dev/null ||
  { echo "zip and unzip are needed (Debian: apt-get install zip unzip)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# tree <dir> <files>: 100 directories of small text files cut from system prose.
tree() {
  local dir=$1 count=$2 per=$(( $2 / 100 )) text
  text="$(cat /usr/share/common-licenses/* 2>/dev/null | head -c 400000)"
  [ -n "$text" ] || text="$(seq 1 60000)"
  mkdir -p "$dir"
  for ((d = 0; d < 100; d++)); do
    mkdir -p "$dir/d$d"
    for ((f = 0; f < per; f++)); do
      local off=$(( (d * per + f) * 37 % 300000 )) len=$(( 200 + (d * 7 + f * 13) % 1800 ))
      printf '%s' "${text:off:len}" >"$dir/d$d/f$f.txt"
    done
  done
}

# The whole tree in one run, as zip -r takes it.
tuk_add() {
  rm -f "$a.tuk"
  cd "$src" && setsid "$tuk" a -s "$a" '*.*'
}
export -f tuk_add

# best <command>: least wall time in seconds of `runs` runs (each run starts from a clean state
# set up by the command itself).
best() {
  local b="" t s e
  for ((i = 0; i < runs; i++)); do
    s=$(date +%s.%N)
    bash -c "$1" >/dev/null 2>&1 </dev/null
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  printf '%.3f' "$b"
}

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) CPUs, load $(cut -d' ' -f1 /proc/loadavg)"
printf '%-7s %-8s %9s %9s %9s %9s\n' files tool add list test extract
declare -A T
for n in 1000 10000; do
  src="$work/src$n"
  tree "$src" "$n"
  a="$work/a$n"
  export src a tuk
  T[tuk_a_$n]=$(best tuk_add)
  [ "$(setsid "$tuk" l "$a" 2>/dev/null | grep -c 'TXT')" = "$n" ] || { echo "tuk did not add $n files" >&2; exit 1; }
  T[tuk_l_$n]=$(best "setsid $tuk l $a")
  T[tuk_t_$n]=$(best "setsid $tuk t $a")
  T[tuk_x_$n]=$(best "rm -rf $work/x && mkdir $work/x && cd $work/x && setsid $tuk x $a")
  T[zip_a_$n]=$(best "rm -f $a.zip; cd $src && zip -q -r $a.zip .")
  T[zip_l_$n]=$(best "unzip -l $a.zip")
  T[zip_t_$n]=$(best "unzip -tq $a.zip")
  T[zip_x_$n]=$(best "rm -rf $work/x && mkdir $work/x && cd $work/x && unzip -q $a.zip")
  for tool in tuk zip; do
    printf '%-7s %-8s %9s %9s %9s %9s\n' "$n" "$tool" "${T[${tool}_a_$n]}" "${T[${tool}_l_$n]}" \
      "${T[${tool}_t_$n]}" "${T[${tool}_x_$n]}"
  done
  rm -rf "$src" "$work/x"
done
echo
echo "growth from 1,000 to 10,000 files (10 is linear) and tuk/zip time ratio at 10,000:"
for op in a l t x; do
  g=$(echo "scale=1; ${T[tuk_${op}_10000]} / ${T[tuk_${op}_1000]}" | bc -l)
  r=$(echo "scale=2; ${T[tuk_${op}_10000]} / ${T[zip_${op}_10000]}" | bc -l)
  printf '  %-8s growth %5s   tuk/zip %5s\n' "$op" "$g" "$r"
done
