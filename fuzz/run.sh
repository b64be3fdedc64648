#!/usr/bin/env bash
# Builds everything of the fuzz preset with clang (build/fuzz/) and runs each fuzz_<name> target
# for the given number of seconds, starting from the seeds in fuzz/corpus/<name> and keeping what
# it finds in fuzz/corpus-<name>/ (not checked in). Exits non-zero when a target finds a crash.
# Usage: fuzz/run.sh [seconds per target, default 60] [target name ...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="$root/build/fuzz"

cd "$root"
cmake --preset fuzz >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/fuzz_*.cpp; do
    name="$(basename "$src" .cpp)"
    targets+=("${name#fuzz_}")
  done
fi
# The whole preset, so that the programs (xpand too) are seen to build with the fuzzer flags.
cmake --build --preset fuzz >/dev/null

status=0
for name in "${targets[@]}"; do
  work="$root/fuzz/corpus-$name"
  mkdir -p "$work"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  echo "== fuzz_$name for ${seconds}s"
  if ! (cd "$work" && "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/" "$work" "${seeds[@]}" 2>&1 | tail -n 12); then
    echo "fuzz_$name: FAILED (artifacts in $work)"
    status=1
  fi
done
exit $status
