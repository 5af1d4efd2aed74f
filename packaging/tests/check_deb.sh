#!/usr/bin/env bash
# check_deb.sh PACKAGE.deb: the Debian package holds what an owner expects, installs into a
# scratch root with dpkg, runs, and is removed again leaving none of its files; its AppStream
# metainfo and desktop entries validate; lintian finds no error and no warning that an override
# with its reason does not answer. A check whose tool is missing fails: nothing is skipped.
set -euo pipefail
deb=$1
fail() { echo "check_deb: $*" >&2; exit 1; }
for tool in dpkg-deb lintian appstreamcli desktop-file-validate readelf python3; do
  command -v $tool >/dev/null || fail "$tool is missing: bash scripts/setup.sh --extended installs it"
done
[[ -f $deb ]] || fail "$deb: no such package"
libdir=usr/lib/x86_64-linux-gnu
contents=$(dpkg-deb -c "$deb")
for f in usr/bin/zolaria usr/bin/zolremove $libdir/libzolcard.so.0 $libdir/libzolcard.so $libdir/libzolpipe.so.0 \
         $libdir/zolaria/libzol_platform.so usr/include/zolcard/zolcard.h $libdir/pkgconfig/zolcard.pc \
         usr/share/man/man1/zolaria.1.gz usr/share/bash-completion/completions/zolaria \
         usr/share/zsh/vendor-completions/_zolaria usr/lib/udev/rules.d/70-zolaria-dock.rules \
         usr/share/zolaria/genre.lst usr/share/doc/zolaria/copyright usr/share/doc/zolaria/changelog.gz \
         usr/share/mime/packages/zolaria-character.xml usr/share/lintian/overrides/zolaria; do
  grep -q " \./$f\( -> .*\)\?\$" <<<"$contents" || fail "$deb does not hold $f"
done
grep -q "Permission is hereby granted" <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/zolaria/copyright) ||
  fail "the copyright file does not carry the MIT licence"
control=$(dpkg-deb -f "$deb" Description)
for program in zolaria zolsync zolpose zolremove libzolcard libzolpipe; do
  grep -qw "$program" <<<"$control" || fail "the description does not name $program"
  grep -qw "$program" <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/zolaria/changelog.gz | gunzip) ||
    fail "the changelog does not name $program"
done
# With the Qt programs come their desktop entries, PNG icons beside the SVG ones, AppStream
# metainfo, and the card library's Qt views module, which it loads from its private folder.
qt_views=
if grep -q " \./usr/bin/zolsync\$" <<<"$contents"; then
  qt_views=$libdir/zolaria/libzolcard_qtviews.so
  for f in $qt_views usr/bin/zolpose usr/share/applications/zolsync.desktop usr/share/applications/zolpose.desktop \
           usr/share/metainfo/org.example.zolaria.zolsync.metainfo.xml usr/share/metainfo/org.example.zolaria.zolpose.metainfo.xml; do
    grep -q " \./$f\$" <<<"$contents" || fail "$deb does not hold $f"
  done
  for name in zolsync zolpose; do
    grep -q " \./usr/share/icons/hicolor/scalable/apps/$name.svg\$" <<<"$contents" || fail "no SVG icon of $name"
    for size in 16 32 48 64 128 256; do
      grep -q " \./usr/share/icons/hicolor/${size}x${size}/apps/$name.png\$" <<<"$contents" || fail "no ${size}x${size} icon of $name"
    done
  done
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The scratch root has no other packages: its dependencies are the host's to satisfy.
dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless -i "$deb" >"$root/dpkg.log" 2>&1 ||
  fail "dpkg -i: $(cat "$root/dpkg.log")"
[[ -x $root/usr/bin/zolaria ]] || fail "zolaria not installed"
bash "$(dirname "$0")/check_runpath.sh" "$root/usr" lib/x86_64-linux-gnu >/dev/null ||
  fail "search paths of the installed programs and libraries"
if [[ -n $qt_views ]]; then
  appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml >"$root/check.log" 2>&1 ||
    fail "appstreamcli validate: $(cat "$root/check.log")"
  desktop-file-validate "$root"/usr/share/applications/*.desktop >"$root/check.log" 2>&1 ||
    fail "desktop-file-validate: $(cat "$root/check.log")"
  for png in "$root"/usr/share/icons/hicolor/*/apps/*.png; do
    size=${png%/apps/*}; size=${size##*/}
    python3 -c "import struct,sys; d=open(sys.argv[1],'rb').read(24); w,h=struct.unpack('>II',d[16:24]); sys.exit(d[:8]!=b'\x89PNG\r\n\x1a\n' or '%dx%d'%(w,h)!=sys.argv[2])" \
      "$png" "$size" || fail "${png#$root/}: not a $size PNG"
  done
fi
# Outside a real root the loader looks for the public libraries in the host's folders only.
LD_LIBRARY_PATH="$root/$libdir" "$root/usr/bin/zolaria" --version >/dev/null || fail "the installed zolaria does not run"
# The command line loads no Qt; the installed card library finds its installed Qt views module
# when asked for Qt views (its answer is still 0 here: no QApplication).
if LD_LIBRARY_PATH="$root/$libdir" ldd "$root/usr/bin/zolaria" | grep -q libQt; then
  fail "the installed zolaria loads Qt"
fi
if [[ -n $qt_views ]]; then
  loads="import ctypes, sys
folder = sys.argv[1]
ctypes.CDLL(folder + '/libzolcard.so.0').ZolSelectDialogViews(2)
sys.exit(0 if folder + '/zolaria/libzolcard_qtviews.so' in open('/proc/self/maps').read() else 1)"
  said=$(LD_LIBRARY_PATH="$root/$libdir" /usr/bin/python3 -c "$loads" "$root/$libdir" 2>&1) ||
    fail "the installed libzolcard does not load $qt_views: $said"
  [[ $said != *"no Qt views"* ]] || fail "the installed libzolcard: $said"
fi
dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless -r zolaria >"$root/dpkg.log" 2>&1 ||
  fail "dpkg -r: $(cat "$root/dpkg.log")"
rm -f "$root/dpkg.log" "$root/check.log"
left=$(find "$root" ! -type d ! -path "$root/var/lib/dpkg/*" | head)
[[ -z $left ]] || fail "files left after removal: $left"
# Errors and warnings, each either gone or answered by an override that gives its reason.
findings=$(lintian --no-tag-display-limit --fail-on none "$deb" 2>&1 | grep -E '^(E|W):' || true)
[[ -z $findings ]] || fail "lintian: $findings"
echo "check_deb: $(basename "$deb") lists, installs, runs and removes cleanly; lintian, appstreamcli and desktop-file-validate agree"
