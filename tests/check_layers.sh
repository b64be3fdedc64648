#!/usr/bin/env bash
# The layering of the sources, bottom up: dos, console, codec, archive, then frontend with xpand
# and the library interface (api) beside it. A file may include headers of its own layer and of
# the layers below, except the codec, which stands alone (its input and output come through its
# callers' readers and writers). This lists every include that breaks the rule and fails if one
# does.
# Usage: tests/check_layers.sh [source root]
set -u
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root" || exit 2
dirs=()
for dir in dos console codec archive frontend xpand api; do
    [ -d "$dir" ] && dirs+=("$dir")
done
grep -rHn --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
    "${dirs[@]}" | awk '
    BEGIN {
        rank["dos"] = 0; rank["console"] = 1; rank["codec"] = 2; rank["archive"] = 3
        rank["frontend"] = 4; rank["xpand"] = 4; rank["api"] = 4
        status = 0
    }
    {
        split($0, part, ":")
        file = part[1]; line = part[2]
        text = substr($0, length(file) + length(line) + 3)
        split(file, path, "/"); own = path[1]
        if (!match(text, /"[A-Za-z_]+\//)) next
        target = substr(text, RSTART + 1, RLENGTH - 2)
        if (!(target in rank)) next
        if (rank[target] > rank[own] || (rank[target] == rank[own] && target != own) ||
            (own == "codec" && target != own)) {
            print file ":" line ": " own " must not include a header of " target ": " text
            status = 1
        }
    }
    END {
        if (status == 0) print "every include points to the own layer or one below"
        exit status
    }'
