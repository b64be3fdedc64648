#!/usr/bin/env bash
# Installs a build into a temporary prefix, builds the example program against the installed
# library twice (CMake's find_package and pkg-config), and runs both on an archive made by the
# installed tuk and on the self-extracting program `tuk s` makes of it: the listing and the
# extracted bytes must match the files put in.
# Usage: tests/check_install.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$root/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/example" >/dev/null
libdir="$(dirname "$(find "$prefix" -name tuk.pc -path '*/pkgconfig/*' | head -n 1)")"
export PKG_CONFIG_PATH="$libdir"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -o "$work/tuklist-pc" "$root/examples/tuklist.c" \
    $(pkg-config --cflags --libs tuk) -Wl,-rpath,"$(pkg-config --variable=libdir tuk)"

# The files: text that squeezes, a stored empty file, and bytes that do not compress.
mkdir -p "$work/in/sub"
for i in $(seq 1 400); do echo "line $i of the first file"; done >"$work/in/a.txt"
: >"$work/in/empty.txt"
head -c 5000 /dev/urandom >"$work/in/sub/noise.bin"
(cd "$work/in" && "$prefix/bin/tuk" a --quiet ../arc a.txt empty.txt sub/noise.bin)
(cd "$work" && "$prefix/bin/tuk" s --quiet arc)
expected="$(printf 'a.txt\t%s\nempty.txt\t0\nsub/noise.bin\t5000\n' "$(wc -c <"$work/in/a.txt")")"

status=0
for program in "$work/example/tuklist" "$work/tuklist-pc"; do
    for archive in "$work/arc.tuk" "$work/arc.exe"; do
        what="$(basename "$program") $(basename "$archive")"
        listing="$("$program" "$archive" | tr '\\' '/' | tr '[:upper:]' '[:lower:]')"
        if [ "$listing" != "$expected" ]; then
            echo "$what: listing differs:"
            printf '%s\n' "$listing"
            status=1
        fi
        out="$work/out-$(basename "$program")-$(basename "$archive")"
        mkdir -p "$out"
        (cd "$out" && "$program" -x "$archive" >/dev/null) || { echo "$what: -x failed"; status=1; }
        for f in a.txt empty.txt sub/noise.bin; do
            got="$(find "$out" -ipath "$out/$f" | head -n 1)"
            if [ -z "$got" ] || ! cmp -s "$got" "$work/in/$f"; then
                echo "$what: $f not extracted as it was"
                status=1
            fi
        done
    done
done
[ $status -eq 0 ] && echo "installed library, example and pkg-config file work"
exit $status
