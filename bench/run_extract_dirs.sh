#!/usr/bin/env bash
# Cost per extracted file when the entries of an archive alternate among many directories: an
# archive of small stored entries spread round-robin over 1 to 256 directories, extracted with
# x into an empty directory. Flat figures across the rows mean the directory lookups do not
# depend on how many directories are in use at once. Wall time, best of N runs; builds a
# release tuk first. Usage: bench/run_extract_dirs.sh [runs, default 3] [entries, default 40000]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
entries="${2:-40000}"
build="$root/build-bench"
export LC_ALL=C
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-3}" --target tuk >/dev/null
tuk="$build/tuk"
command -v python3 >/dev/null || { echo "python3 is needed to write the archives" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# archive <file> <entries> <dirs>: stored entries Dk\Fi.TXT with k = i mod dirs, 1 Jan 2000.
archive() {
  python3 - "$@" <<'PY'
import sys, struct, zlib
path, count, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
out = bytearray(b"RWTUK1\0\3")
for i in range(count):
    data = b"entry %d\n" % i
    name = b"D%d\\F%d.TXT" % (i % dirs, i)
    h = struct.pack("<BIIHHBI", 0, len(data), len(data), 0x6000, 0x2821, 0x20,
                    zlib.crc32(data)) + name
    out += bytes([len(h), sum(h) & 0xFF]) + h + data
out += b"\0"
open(path, "wb").write(out)
PY
}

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
printf '%-12s %8s %10s %12s\n' directories entries seconds 'us/entry'
for dirs in 1 8 16 17 32 256; do
  a="$work/a$dirs.tuk"
  archive "$a" "$entries" "$dirs"
  t=$(best "rm -rf $work/x && mkdir $work/x && cd $work/x && setsid $tuk x $a")
  printf '%-12s %8s %10s %12.1f\n' "$dirs" "$entries" "$t" "$(echo "$t * 1000000 / $entries" | bc -l)"
  rm -f "$a"
done
