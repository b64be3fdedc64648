#!/usr/bin/env bash
# Loads the bash completion of tuk into bash and checks what it offers for commands, switches,
# archive names and the entries of an archive. Arguments: the tuk program, the source tree.
tuk=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p sub docs
printf 'one\n' >one.txt
printf 'two\n' >sub/two.txt
printf 'three\n' >'with space.txt'
"$tuk" a --quiet arc one.txt sub/two.txt 'with space.txt' || exit 1
: >other.EXE
: >notes.txt
# shellcheck source=/dev/null
source "$source_dir/completion/tuk.bash" || exit 1
complete -p tuk >/dev/null || exit 1

failed=0
# check "expected candidates" word...: completes the last word of the command line.
check() {
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _tuk
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd'|')
    if [[ $got != "$expected" ]]; then
        printf 'completing: %s\n  expected: %s\n  got:      %s\n' "$*" "$expected" "$got"
        failed=1
    fi
}

check 'a|c|d|e|l|p|s|t|u|v|x' "$tuk" ''
check 'x' "$tuk" x
check '--quiet' "$tuk" --q
check '--list=json|--list=tsv' "$tuk" l --li
check '-s' "$tuk" l -s
check '-m0|-m1|-m2|-m3|-m4' "$tuk" a -m
check 'arc.tuk|docs|other.EXE|sub' "$tuk" l ''
check 'ONE.TXT|SUB/TWO.TXT|WITH SPACE.TXT' "$tuk" p arc ''
check 'SUB/TWO.TXT' "$tuk" t arc s
check 'ONE.TXT' "$tuk" p --quiet arc O
check 'WITH SPACE.TXT' "$tuk" d -z1 arc.tuk wi
check 'SUB/TWO.TXT|sub/' "$tuk" x arc s
check 'notes.txt' "$tuk" a arc n
# Behind "--" a word that begins with '-' is a name, not a switch.
check '' "$tuk" p -- arc -
exit $failed
