#!/usr/bin/env bash
# Changing-file soak for adding on several threads: a large file (squeezed in segments, read a
# step at a time) is cut short or appended to at a random moment while tuk adds it. Each run must
# end with 0 (the change came before the file was opened or after it was read) or 28 with "File
# changed while it was read"; the archive must test clean, and the extracted file must be the
# file as it was when opened (appended to) or a prefix of the original (cut short).
# Not part of the test suite. With TUK_ADD_MEMORY=8000000 in the environment the file is too
# large to hold and is read through a window, its stream written as it is joined.
# Usage: bench/soak_changing.sh [runs, default 200] [tuk, default build/default/tuk] [threads]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-200}"
tuk="$(realpath "${2:-$root/build/default/tuk}")"
threads="${3:-$(nproc)}"
export LC_ALL=C
[ -x "$tuk" ] || { echo "no tuk at $tuk (build it first)" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# 24 MB of numbered words: squeezed, and long enough to be read in many steps.
awk 'BEGIN { srand(5); while (n < 25165824) { w = sprintf("%s%d%s", substr("abcdefghij", int(rand() * 10) + 1, 3), int(rand() * 100000), (rand() < 0.1) ? "\n" : " "); printf "%s", w; n += length(w) } }' |
  head -c 25165824 >"$work/original"
tail='and some more at the end'
{ cat "$work/original"; echo "$tail"; } >"$work/grown"

bad=0
declare -A seen
for ((i = 1; i <= runs; i++)); do
  rm -rf "$work/in" "$work/out"
  mkdir "$work/in" "$work/out"
  cp "$work/original" "$work/in/big.txt"
  grow=$((RANDOM % 2))
  (cd "$work/in" && TUK_THREADS=$threads timeout -s KILL 120 "$tuk" a -m4 arc big.txt \
    >"$work/console" 2>&1 </dev/null; echo $? >"$work/rc") &
  sleep "0.0$(printf %02d $((RANDOM % 60)))"
  if [ $grow = 1 ]; then
    echo "$tail" >>"$work/in/big.txt"
  else
    truncate -s $(((RANDOM % 24) * 1048576 + RANDOM)) "$work/in/big.txt"
  fi
  wait
  rc=$(cat "$work/rc")
  changed=$(grep -c "File changed while it was read" "$work/console")
  (cd "$work/in" && "$tuk" t arc >/dev/null 2>&1 </dev/null)
  tested=$?
  (cd "$work/out" && "$tuk" x "$work/in/arc" >/dev/null 2>&1 </dev/null)
  got="$work/out/big.txt"
  size=$(stat -c %s "$got" 2>/dev/null || echo 0)
  if [ $grow = 1 ]; then
    # The file as it was at open: without the tail, or with it when it came before.
    { cmp -s "$got" "$work/original" || cmp -s "$got" "$work/grown"; } && content=ok || content=bad
  else
    cmp -s -n "$size" "$got" "$work/original" && content=ok || content=bad
  fi
  verdict="rc $rc, changed $changed, test $tested, content $content"
  case "$rc/$changed/$tested/$content" in
    0/0/0/ok | 28/1/0/ok) ;;
    *) bad=$((bad + 1)); echo "run $i ($([ $grow = 1 ] && echo appended || echo cut)): $verdict" ;;
  esac
  seen["$rc"]=$((${seen["$rc"]:-0} + 1))
done
for k in "${!seen[@]}"; do echo "exit $k: ${seen[$k]} runs"; done
echo "$bad bad of $runs"
[ $bad = 0 ]
