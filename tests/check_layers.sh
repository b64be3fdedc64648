#!/usr/bin/env bash
# The layering of the sources, bottom up: dos, console, codec, archive, then frontend with xpand
# and the library interface (api) beside it. A file may include headers of its own layer and of
# the layers below; this lists every include that reaches up or across, and fails if there is one.
# Usage: tests/check_layers.sh [source root]
set -u
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
layers=(dos console codec archive frontend xpand api)

rank() {
    case "$1" in
    dos) echo 0 ;;
    console) echo 1 ;;
    codec) echo 2 ;;
    archive) echo 3 ;;
    frontend | xpand | api) echo 4 ;;
    *) echo -1 ;;
    esac
}

status=0
for dir in "${layers[@]}"; do
    [ -d "$root/$dir" ] || continue
    own="$(rank "$dir")"
    while IFS= read -r hit; do
        file="${hit%%:*}"
        rest="${hit#*:}"
        line="${rest%%:*}"
        text="${rest#*:}"
        target="$(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([A-Za-z_]*\)/.*|\1|p' <<<"$text")"
        [ -n "$target" ] || continue
        theirs="$(rank "$target")"
        [ "$theirs" -ge 0 ] || continue
        if [ "$theirs" -gt "$own" ] || { [ "$theirs" -eq "$own" ] && [ "$target" != "$dir" ]; }; then
            echo "${file#"$root"/}:$line: $dir must not include a header of $target: $text"
            status=1
        fi
    done < <(grep -rHn --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/$dir")
done
[ $status -eq 0 ] && echo "every include points to the own layer or one below"
exit $status
