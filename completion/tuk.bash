# bash completion for tuk: commands, switches and long options, archive names (*.tuk, *.exe),
# and for x, e, d, p, t, l and v the entries of the archive, read with `tuk l --list=tsv`.

# The entries of archive $1 whose names begin with $2 (compared without regard to case), one a
# line, from the tab-separated listing of tuk program $3; its escapes \t \n \r \\ are undone.
_tuk_entries() {
    local archive=$1 prefix=${2,,} kind name rest program=$3
    while IFS=$'\t' read -r kind name rest; do
        [[ $kind == entry ]] || continue
        name=${name//\\\\/$'\x01'}
        name=${name//\\t/$'\t'}
        name=${name//\\n/$'\n'}
        name=${name//\\r/$'\r'}
        name=${name//$'\x01'/\\}
        [[ ${name,,} == "$prefix"* ]] && printf '%s\n' "$name"
    done < <("$program" l --list=tsv -- "$archive" 2>/dev/null)
}

_tuk() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local command="" archive="" names=0 i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((names == 0)) && [[ $word == -- ]]; then
            names=1
        elif ((names == 0)) && [[ $word == -* ]]; then
            :
        elif [[ -z $command ]]; then
            command=${word,,}
        elif [[ -z $archive ]]; then
            archive=$word
        fi
    done
    COMPREPLY=()

    if ((names == 0)) && [[ $cur == -* ]]; then
        local switches="-s -p0 -p1 -p2 -p3 -da -db -a11 -a10 -a1= -a01 -a00 -a0= -a?1 -a?0
            -o0 -o1 -o2 -x -c -q0 -q1 -q2 -q3 -q4 -q5 -q6 -q7 -q8 -q9 -m0 -m1 -m2 -m3 -m4 -b
            -z0 -z1 -z2 -?"
        local long="--help --version --quiet --list=tsv --list=json --"
        [[ -n $command ]] || switches=""
        mapfile -t COMPREPLY < <(compgen -W "$switches $long" -- "$cur")
        return 0
    fi

    if [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "a x u d p l v t e s c" -- "$cur")
        return 0
    fi

    compopt -o filenames 2>/dev/null || true
    # The archive is read by the tuk being completed (tuk itself, or a path typed to it).
    local program=tuk
    [[ ${COMP_WORDS[0]} == */* ]] && program=${COMP_WORDS[0]}
    if [[ -z $archive ]]; then
        # Archives: *.tuk and *.exe in any case, and directories to go down into.
        local nocase
        nocase=$(shopt -p nocaseglob nocasematch)
        shopt -s nocasematch
        local f
        while IFS= read -r f; do
            [[ -d $f || $f == *.tuk || $f == *.exe ]] && COMPREPLY+=("$f")
        done < <(compgen -f -- "$cur")
        eval "$nocase"
        return 0
    fi

    case $command in
        x | e)
            mapfile -t COMPREPLY < <(_tuk_entries "$archive" "$cur" "$program")
            # The destination directory of x and e, written with its trailing '/'.
            local d
            while IFS= read -r d; do COMPREPLY+=("$d/"); done < <(compgen -d -- "$cur")
            ;;
        d | p | t | l | v)
            mapfile -t COMPREPLY < <(_tuk_entries "$archive" "$cur" "$program")
            ;;
        *)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            ;;
    esac
    return 0
}

complete -F _tuk tuk
