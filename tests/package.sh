#!/usr/bin/env bash
# Makes the packages of the default build (.deb, and .rpm where rpmbuild is there) in a scratch
# directory and lists what each holds: the programs, the stubs, the manual pages and the
# completions, and nothing else under bin/ than tuk.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
status=0
check() {  # listing of one package
    local listing=$1
    for f in /usr/bin/tuk /usr/libexec/tuk/xpand /usr/libexec/tuk/sfx \
        /usr/share/man/man1/tuk.1 /usr/share/man/man1/xpand.1 \
        /usr/share/bash-completion/completions/tuk /usr/share/zsh/site-functions/_tuk; do
        grep -q "$f\$" <<<"$listing" || { echo "missing from the package: $f"; status=1; }
    done
    if grep -E '/usr/bin/.' <<<"$listing" | grep -vq '/usr/bin/tuk$'; then
        echo "unexpected in /usr/bin:"
        grep -E '/usr/bin/.' <<<"$listing" | grep -v '/usr/bin/tuk$'
        status=1
    fi
}
for deb in "$out"/*.deb; do
    echo "== $(basename "$deb")"
    listing=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|')
    echo "$listing"
    check "$listing"
done
for rpm in "$out"/*.rpm; do
    [ -e "$rpm" ] || continue
    echo "== $(basename "$rpm")"
    listing=$(rpm -qlp "$rpm" 2>/dev/null)
    echo "$listing"
    check "$listing"
done
exit $status
