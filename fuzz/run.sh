#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each fuzz_<name> target for the
# given number of seconds, starting from the seeds in fuzz/corpus/<name> and keeping what it
# finds in fuzz/corpus-<name>/ (not checked in). Exits non-zero when a target finds a crash.
# Usage: fuzz/run.sh [seconds per target, default 60] [target name ...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTUK_FUZZ=ON >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/fuzz_*.cpp; do
    name="$(basename "$src" .cpp)"
    targets+=("${name#fuzz_}")
  done
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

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
