#!/usr/bin/env bash
# Race soak: pairs of a, u, d and c runs started together on one archive, in three layouts (both
# runs in the archive's directory; two working directories beside a shared one; the archive on
# another file system, /dev/shm). After each pair: every run that ended with 0 has its change in
# the archive, a run that did not was turned away (10) or lost the making of a new archive (11),
# the archive tests clean, and no working file is left anywhere. About one pair in four has an
# extraction (x -o1) as its second run instead, into a destination where another process keeps
# swapping a directory and a file for links to outside (renameat2 RENAME_EXCHANGE): it reads a
# whole archive (0, or 28 for the entries refused at a link), writes nothing outside and leaves
# no partial file behind. Not part of the test suite.
# Usage: bench/soak_races.sh [pairs per layout, default 1000] [tuk, default build/default/tuk]
#        [layouts, default "same dirs shm"]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
pairs="${1:-1000}"
tuk="$(realpath "${2:-$root/build/default/tuk}")"
layouts="${3:-same dirs shm}"
export LC_ALL=C
[ -x "$tuk" ] || { echo "no tuk at $tuk (build it first)" >&2; exit 2; }
work="$(mktemp -d)"
shm=""
cleanup() { rm -rf "$work"; [ -n "$shm" ] && rm -rf "$shm"; }
trap cleanup EXIT

# A file of $2 bytes of words, carrying the token $3 at its start, with modification time $4.
makeFile() {
  local path=$1 size=$2 token=$3 when=$4
  { printf '%s\n' "$token"
    head -c "$size" "$work/words"; } >"$path"
  touch -d "@$when" "$path"
}
tr -dc 'a-z \n' </dev/urandom 2>/dev/null | head -c 2200000 >"$work/words"

# Swaps each pair of names given after the first (directory or file and a link) into each
# other's place until killed; creates the file named first once it is swapping.
cat >"$work/swapper.py" <<'PY'
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
names = [n.encode() for n in sys.argv[2:]]
pairs = list(zip(names[0::2], names[1::2]))
ready = False
while True:
    for a, b in pairs:
        libc.renameat2(-100, a, -100, b, 2)  # AT_FDCWD, RENAME_EXCHANGE
    if not ready:
        open(sys.argv[1], "w").close()
        ready = True
PY
python3 - "$work" <<'PY' || { echo "renameat2 RENAME_EXCHANGE is needed for the extraction pairs" >&2; exit 2; }
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b = os.path.join(sys.argv[1], "xa"), os.path.join(sys.argv[1], "xb")
open(a, "w").close(); open(b, "w").close()
ok = libc.renameat2(-100, a.encode(), -100, b.encode(), 2) == 0
os.remove(a); os.remove(b)
sys.exit(0 if ok else 1)
PY

# What must never change outside the destination: every path with its type, mode, size, time
# and content.
fingerprint() { (cd "$1" && find . -printf '%p %y %m %s %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }

failures=0
fail() { echo "FAIL [$layout pair $pair]: $*" >&2; failures=$((failures + 1)); }

# Runs tuk quietly in a directory, with no terminal (the console goes to standard error).
tukIn() { (cd "$1" && shift && setsid -w "$tuk" "$@" </dev/null 2>&1); }

# The entries of the archive, one name a line.
entries() { tukIn "$archDir" l arc | awk '/^-----/{on=1; next} /^=====/{on=0} on {print $1 $2}'; }

runLayout() {
  layout=$1
  local base="$work/$layout" archSpec1 archSpec2 cwd1 cwd2
  mkdir -p "$base/w1" "$base/w2" "$base/shared"
  case $layout in
    same)  archDir="$base/w1"; cwd1="$base/w1"; cwd2="$base/w1"; archSpec1=arc; archSpec2=arc ;;
    dirs)  archDir="$base/shared"; cwd1="$base/w1"; cwd2="$base/w2"
           archSpec1=../shared/arc; archSpec2=../shared/arc ;;
    shm)   archDir="$shm"; cwd1="$base/w1"; cwd2="$base/w2"
           archSpec1="$shm/arc"; archSpec2="$shm/arc" ;;
  esac
  local cwds=("" "$cwd1" "$cwd2") specs=("" "$archSpec1" "$archSpec2")
  ok=0 busy=0 lostNew=0 newArchives=0 extractions=0 refusedAtLinks=0 outsideWrites=0
  local dest="$base/dest" outside="$base/outside"
  mkdir -p "$outside/sub" "$cwd1/sub"
  printf 'outside\n' >"$outside/k1.txt"
  printf 'outside\n' >"$outside/sub/s1.txt"
  touch -d @1000000000 "$outside/k1.txt" "$outside/sub/s1.txt"
  local outsidePrint; outsidePrint="$(fingerprint "$outside")"
  local ops="" when=1600000000
  rm -f "$archDir/arc.tuk"
  declare -A present=()
  for ((pair = 1; pair <= pairs; pair++)); do
    when=$((when + 10))
    # The archive before the pair: K1, K2, D1 and D2 (and a comment, after a c); now and then
    # none at all. `present` follows what the runs that ended with 0 did.
    local fresh=0
    if ((RANDOM % 10 == 0)); then
      rm -f "$archDir/arc.tuk"; fresh=1; newArchives=$((newArchives + 1))
      present=()
    else
      local missing=()
      for n in k1 k2 d1 d2 sub/s1; do
        if [ -z "${present[$n]:-}" ]; then
          makeFile "$cwd1/$n.txt" 100 "base ${n^^}" $((when - 5))
          missing+=("$n.txt")
          present[$n]=1
        fi
      done
      if ((${#missing[@]})); then
        tukIn "$cwd1" a "${specs[1]}" "${missing[@]}" >/dev/null || fail "setup"
      fi
    fi
    # One command per side; c on at most one side, and only a or u on a new archive.
    local cmd=("" "" "") token=("" "" "") args1 args2
    for s in 1 2; do
      local choices=(a u d c)
      ((fresh)) && choices=(a u)
      [ "${cmd[1]}" = c ] && choices=(a u d)
      cmd[s]=${choices[RANDOM % ${#choices[@]}]}
      ((s == 2 && !fresh && RANDOM % 4 == 0)) && cmd[s]=x
      token[s]="$layout-$pair-$s-$RANDOM"
      # From nothing to about 1.5 MB, so that the two runs overlap in many different ways.
      local size=$(( (RANDOM % 4) * 500000 + RANDOM % 1000 ))
      case ${cmd[s]} in
        a) makeFile "${cwds[s]}/a$s.txt" $size "${token[s]}" $when; fileArg=a$s.txt ;;
        u) makeFile "${cwds[s]}/k$s.txt" $size "${token[s]}" $when; fileArg=k$s.txt ;;
        d) fileArg=d$s.txt ;;
        c) printf '%s\n' "${token[s]}" >"${cwds[s]}/note$s.txt"; fileArg=note$s.txt ;;
        x) fileArg=$dest/ ;;
      esac
      if ((s == 1)); then args1=("${cmd[s]}" "${specs[s]}" "$fileArg"); else args2=("${cmd[s]}" "${specs[s]}" "$fileArg"); fi
    done
    # An extraction: a destination with a directory and a file that another process keeps
    # swapping for links to outside, both older than the entries of that name.
    local swapper=""
    if [ "${cmd[2]}" = x ]; then
      args2=(x -o1 "${specs[2]}" "$dest/")
      rm -rf "$dest"; mkdir -p "$dest/sub"
      printf 'old\n' >"$dest/k1.txt"; printf 'old\n' >"$dest/sub/s1.txt"
      touch -d @1000000000 "$dest/k1.txt" "$dest/sub/s1.txt"
      ln -s "$outside/k1.txt" "$dest/k1.lnk"; ln -s "$outside/sub" "$dest/sub.lnk"
      rm -f "$base/swapping"
      python3 "$work/swapper.py" "$base/swapping" "$dest/sub" "$dest/sub.lnk" "$dest/k1.txt" \
        "$dest/k1.lnk" & swapper=$!
      while [ ! -e "$base/swapping" ]; do sleep 0.01; done
    fi
    ops+="${cmd[1]}${cmd[2]} "
    # Both at once, the second after a random moment of up to 30 ms.
    local delay; delay=$(printf '0.%03d' $((RANDOM % 30)))
    (cd "$cwd1" && exec setsid -w "$tuk" "${args1[@]}" </dev/null >"$base/out1" 2>&1) & local p1=$!
    (sleep "$delay"; cd "$cwd2" && exec setsid -w "$tuk" "${args2[@]}" </dev/null >"$base/out2" 2>&1) & local p2=$!
    wait $p1; local rc1=$?
    wait $p2; local rc2=$?
    local rcs=("" $rc1 $rc2)
    if [ -n "$swapper" ]; then
      kill "$swapper"; wait "$swapper" 2>/dev/null
      extractions=$((extractions + 1))
      if [ "$(fingerprint "$outside")" != "$outsidePrint" ]; then
        outsideWrites=$((outsideWrites + 1)); fail "extraction changed files outside the destination"
        rm -rf "$outside/sub" "$outside/k1.txt"; mkdir -p "$outside/sub"
        printf 'outside\n' >"$outside/k1.txt"; printf 'outside\n' >"$outside/sub/s1.txt"
        touch -d @1000000000 "$outside/k1.txt" "$outside/sub/s1.txt"
        outsidePrint="$(fingerprint "$outside")"
      fi
      stray="$(find "$dest" -name '.tuk*')"
      [ -z "$stray" ] || fail "partial output left: $stray"
      case $rc2 in
        0) ;;
        28) refusedAtLinks=$((refusedAtLinks + 1))
            grep -q 'Refusing unsafe name' "$base/out2" || fail "x: 28 without a refused name: $(tail -c 300 "$base/out2")" ;;
        *) fail "x: exit $rc2: $(tail -c 300 "$base/out2")" ;;
      esac
      rcs[2]=x
    fi
    # The archive is whole, and every run that ended with 0 left its change in it: p shows the
    # comment and every entry's data (a deleted D entry must not show its text).
    if [ -e "$archDir/arc.tuk" ]; then
      tukIn "$archDir" t arc >"$base/test" || fail "archive does not test clean: $(tail -c 300 "$base/test")"
      tukIn "$archDir" p arc >"$base/shown" || fail "archive does not show cleanly"
    elif ((rc1 == 0 || rc2 == 0)); then
      fail "no archive after a run ended with 0"
    fi
    for s in 1 2; do
      local rc=${rcs[s]}
      case $rc in
        x) continue ;;
        0) ok=$((ok + 1)) ;;
        10) busy=$((busy + 1)); grep -q 'TKAR\$TK.TUK)!' "$base/out$s" || fail "side $s: 10 without the temporary archive's name" ;;
        11) lostNew=$((lostNew + 1)); ((fresh)) || fail "side $s: 11 on an archive that existed"
            grep -q "Can't create" "$base/out$s" || fail "side $s: 11 without its message" ;;
        *) fail "side $s (${cmd[s]}): exit $rc: $(tail -c 300 "$base/out$s")" ;;
      esac
      ((rc == 0)) || continue
      case ${cmd[s]} in
        u) present[k$s]=1 ;;
        d) present[d$s]="" ;;
      esac
      case ${cmd[s]} in
        a) grep -q "${token[s]}" "$base/shown" || fail "side $s: added A$s.TXT lost" ;;
        u) grep -q "${token[s]}" "$base/shown" || fail "side $s: updated K$s.TXT lost" ;;
        d) grep -q "base D$s" "$base/shown" && fail "side $s: deleted D$s.TXT is back" ;;
        c) grep -q "${token[s]}" "$base/shown" || fail "side $s: comment lost" ;;
      esac
    done
    # No working file is left anywhere.
    local stray
    stray="$(ls -A "$archDir" "$cwd1" "$cwd2" | grep -i '\$tk' )"
    [ -z "$stray" ] || fail "working files left: $stray"
    [ -z "$(ls -A "$archDir" | grep -v '^arc\.tuk$' | grep -v -e '^[akd][12]\.txt$' -e '^note[12]\.txt$' -e '^out[12]$' -e '^test$' -e '^shared$' -e '^w[12]$' -e '^sub$')" ] ||
      fail "stray files beside the archive: $(ls -A "$archDir")"
    ((pair % 50 == 0 && pair < pairs)) && summary $((pair))
  done
  summary "$pairs"
}

summary() {
  printf '%-5s %5d pairs: %5d runs ended 0, %4d turned away (10), %3d lost the making of a new archive (11); %d pairs on a new archive; %d extractions (%d with entries refused at a link), %d wrote outside; %d failures\n' \
    "$layout" "$1" "$ok" "$busy" "$lostNew" "$newArchives" "$extractions" "$refusedAtLinks" "$outsideWrites" "$failures"
}

for layout in $layouts; do
  if [ "$layout" = shm ]; then
    here="$(stat -c %d "$work")"
    if [ -d /dev/shm ] && [ -w /dev/shm ] && shm="$(mktemp -d /dev/shm/tuksoak.XXXXXX)" &&
       [ "$(stat -c %d "$shm")" != "$here" ]; then
      runLayout shm
    else
      echo "shm   skipped: /dev/shm is missing or not another file system"
    fi
  else
    runLayout "$layout"
  fi
done
echo "failures: $failures"
((failures == 0))
