#!/usr/bin/env bash
# Installs the build into a temporary prefix, lists the installed files, checks that the
# programs, stubs, manual pages and completions are where users and tuk look for them, and that
# the installed tuk finds its stub under libexec. Argument: the build directory.
build=$1
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || exit 1
echo "Installed files:"
(cd "$prefix" && find . \( -type f -o -type l \) | LC_ALL=C sort)

failed=0
for f in bin/tuk libexec/tuk/xpand libexec/tuk/sfx share/man/man1/tuk.1 share/man/man1/xpand.1 \
    share/bash-completion/completions/tuk share/zsh/site-functions/_tuk; do
    [[ -f $prefix/$f ]] || { echo "missing: $f"; failed=1; }
done
for f in bin/tuk libexec/tuk/xpand libexec/tuk/sfx; do
    [[ -x $prefix/$f ]] || { echo "not executable: $f"; failed=1; }
done
# Only tuk is a command; the stubs are not (sfx is a name other packages use).
extra=$(cd "$prefix/bin" && ls | grep -v '^tuk$')
[[ -z $extra ]] || { echo "unexpected in bin/: $extra"; failed=1; }

# The installed tuk takes its stub from libexec/tuk (a sanitizer build's stub is too large to
# carry an archive, and tuk refuses it: then only the lookup's message is checked).
cd "$work" || exit 1
printf 'hello\n' >hello.txt
"$prefix/bin/tuk" a --quiet arc hello.txt || exit 1
stub_size=$(stat -c %s "$prefix/libexec/tuk/sfx")
if ((stub_size <= 32762)); then
    "$prefix/bin/tuk" s --quiet arc || { echo "s failed with the installed stub"; failed=1; }
    cmp -s -n "$stub_size" arc.exe "$prefix/libexec/tuk/sfx" ||
        { echo "arc.exe does not start with the installed stub"; failed=1; }
else
    err=$("$prefix/bin/tuk" s --quiet arc 2>&1)
    [[ $err == *"Stub too large"*libexec/tuk/[sS][fF][xX]* ]] ||
        { echo "the installed stub was not found: $err"; failed=1; }
fi
exit $failed
