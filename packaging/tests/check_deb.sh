#!/usr/bin/env bash
# The Debian package installs and removes cleanly: its contents listed, installed into a scratch
# root with dpkg and removed again leaving none of its files, and lintian's errors (where it is
# installed) reported.
set -euo pipefail
deb=$1
fail() { echo "check_deb: $*" >&2; exit 1; }
[[ -f $deb ]] || fail "$deb: no such package"
contents=$(dpkg-deb -c "$deb")
for f in usr/bin/zolaria usr/lib/x86_64-linux-gnu/libzolcard.so usr/lib/x86_64-linux-gnu/libzolpipe.so \
         usr/include/zolcard/zolcard.h usr/lib/x86_64-linux-gnu/pkgconfig/zolcard.pc \
         usr/share/man/man1/zolaria.1.gz usr/share/bash-completion/completions/zolaria \
         usr/lib/udev/rules.d/70-zolaria-dock.rules usr/share/zolaria/genre.lst; do
  grep -q " \./$f\$" <<<"$contents" || fail "$deb does not hold $f"
done
libdir=usr/lib/x86_64-linux-gnu
# With the Qt programs comes the card library's Qt views module, which it loads from beside itself.
qt_views=
if grep -q " \./usr/bin/zolsync\$" <<<"$contents"; then
  qt_views=$libdir/libzolcard_qtviews.so
  grep -q " \./$qt_views\$" <<<"$contents" || fail "$deb does not hold $qt_views"
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The scratch root has no other packages: its dependencies are the host's to satisfy.
dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless -i "$deb" >"$root/dpkg.log" 2>&1 ||
  fail "dpkg -i: $(cat "$root/dpkg.log")"
[[ -x $root/usr/bin/zolaria ]] || fail "zolaria not installed"
# Programs find our libraries beside them; the libraries, in the system's library folder, need
# no search path of their own.
bash "$(dirname "$0")/check_runpath.sh" "$root/usr" lib/x86_64-linux-gnu "" >/dev/null ||
  fail "search paths of the installed programs and libraries"
# Outside a real root the loader looks for our libraries in the host's folders only.
LD_LIBRARY_PATH="$root/$libdir" "$root/usr/bin/zolaria" version >/dev/null ||
  fail "the installed zolaria does not run"
# The command line loads no Qt; the installed card library finds its installed Qt views module
# when asked for Qt views (its answer is still 0 here: no QApplication).
if LD_LIBRARY_PATH="$root/$libdir" ldd "$root/usr/bin/zolaria" | grep -q libQt; then
  fail "the installed zolaria loads Qt"
fi
if [[ -n $qt_views ]]; then
  loads="import ctypes, sys
folder = sys.argv[1]
ctypes.CDLL(folder + '/libzolcard.so').ZolSelectDialogViews(2)
sys.exit(0 if folder + '/libzolcard_qtviews.so' in open('/proc/self/maps').read() else 1)"
  said=$(LD_LIBRARY_PATH="$root/$libdir" /usr/bin/python3 -c "$loads" "$root/$libdir" 2>&1) ||
    fail "the installed libzolcard does not load $qt_views beside it: $said"
  [[ $said != *"no Qt views"* ]] || fail "the installed libzolcard: $said"
fi
dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless -r zolaria >"$root/dpkg.log" 2>&1 ||
  fail "dpkg -r: $(cat "$root/dpkg.log")"
rm -f "$root/dpkg.log"
left=$(find "$root" -type f ! -path "$root/var/lib/dpkg/*" | head)
[[ -z $left ]] || fail "files left after removal: $left"
if command -v lintian >/dev/null; then
  errors=$(lintian --no-tag-display-limit "$deb" 2>&1 | grep '^E:' || true)
  [[ -z $errors ]] || fail "lintian: $errors"
fi
echo "check_deb: $(basename "$deb") lists, installs, runs and removes cleanly"
