#!/usr/bin/env bash
# The installer under Wine, in a fresh prefix of its own: a silent install puts the programs, the
# card library, zolpipe, the data, the Start-menu entries and the uninstall key in place; the
# installed zolaria.exe tells its version and downloads and lists a song with an installed
# character on an emulated watch; a silent uninstall then leaves the prefix's files and registry
# as they were before the install.
# Every installed program and DLL finds each DLL it imports in the install folder or in the
# system's own folder. The windowed programs the build made are named after OBJDUMP: each is
# installed with its Start-menu entry.
#   installer_test.sh SETUP.EXE WINE WORK_DIR VERSION DEMO_SONG.mp3 OBJDUMP [zolsync.exe] [zolpose.exe]
set -euo pipefail
setup=$(realpath "$1") wine=$2 work=$(realpath -m "$3") version=$4 song=$(realpath "$5") objdump=$6
shift 6
windowed=("$@")
wineserver=$(dirname "$wine")/wineserver
[[ -x $wineserver ]] || wineserver=wineserver

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The build's template prefix, where no program ever ran ($ZOLARIA_WINEPREFIX_TEMPLATE), else one
# made here once.
pristine=${ZOLARIA_WINEPREFIX_TEMPLATE:-}
[[ -n $pristine && -f $pristine/.zolaria-prefix-made ]] || pristine=$work/pristine-prefix
export WINEPREFIX=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work"
if [[ ! -f $pristine/system.reg ]]; then
  rm -rf "$pristine"
  WINEPREFIX=$pristine "$wine" wineboot -i >/dev/null 2>&1
  WINEPREFIX=$pristine "$wineserver" -w
fi
rm -rf "$WINEPREFIX" "$work/card"
bash "$(dirname "$0")/../../../cmake/wine-copy-prefix.sh" "$pristine" "$WINEPREFIX"
mkdir -p "$work/card"

# The prefix's files (temporary folders aside) and the registry keys an installer writes to.
snapshot() {
  (cd "$WINEPREFIX/drive_c" && find . \( -ipath '*/temp' -o -ipath '*/temp/*' \) -prune -o -print | LC_ALL=C sort)
  for key in 'HKLM\Software' 'HKCU\Software'; do
    "$wine" reg query "$key" /s 2>/dev/null | tr -d '\r' | LC_ALL=C sort
  done
}
snapshot >"$work/before.txt"

"$wine" "$setup" /S
"$wineserver" -w

dir='C:\Program Files\Zolaria'
unix_dir=$("$wine" winepath -u "$dir" 2>/dev/null | tr -d '\r')
for name in zolaria.exe zolremove.exe zolcard.dll SETUPAPI.dll zol_shim.dll libstdc++-6.dll genre.lst help/zolsync.html README.txt \
            chardata/walker.chr driver/zolaria-dock.inf uninstall.exe "${windowed[@]}"; do
  [[ -f $unix_dir/$name ]] || fail "the install has no $name"
done
start_menu=$(find "$WINEPREFIX/drive_c" -ipath '*/start menu/programs/zolaria' -type d | head -n 1)
[[ -n $start_menu ]] || fail "no Start-menu folder Zolaria"
entries=('Zolaria command line' 'Song manager manual' 'Remove the dock driver' 'Uninstall Zolaria')
for program in "${windowed[@]}"; do
  case $program in
    zolsync.exe) entries+=('Zolaria song manager') ;;
    zolpose.exe) entries+=('Zolaria pattern editor') ;;
    *) fail "no Start-menu entry known for $program" ;;
  esac
done
for entry in "${entries[@]}"; do
  [[ -f $start_menu/$entry.lnk ]] || fail "no Start-menu entry $entry"
done
# Each import of an installed program or DLL: a DLL of the install or of the system (Windows
# finds DLLs by name without regard to case).
system_dirs=()
for folder in syswow64 system32; do
  [[ -d $WINEPREFIX/drive_c/windows/$folder ]] && system_dirs+=("$WINEPREFIX/drive_c/windows/$folder")
done
for binary in "$unix_dir"/*.exe "$unix_dir"/*.dll; do
  [[ $(basename "$binary") == uninstall.exe ]] && continue
  while read -r dll; do
    [[ -n $(find "$unix_dir" "${system_dirs[@]}" -maxdepth 1 -iname "$dll" -print -quit) ]] ||
      fail "$(basename "$binary") imports $dll, which is neither installed nor the system's"
  done < <("$objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
done
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zolaria'
"$wine" reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q "REG_SZ *$version\$" ||
  fail "the uninstall key has no DisplayVersion $version"

# The installed command line, from a folder of its own, so that it finds its data through its own
# folder and nothing of the build.
zolaria="$dir\\zolaria.exe"
run() { (cd "$work/card" && "$wine" "$zolaria" "$@" 2>&1 | tr -d '\r'); }
out=$(run --version)
echo "$out"
grep -q "$version" <<<"$out" || fail "zolaria.exe --version does not say $version"
image=$("$wine" winepath -w "$work/card/watch.img" 2>/dev/null | tr -d '\r')
win_song=$("$wine" winepath -w "$song" 2>/dev/null | tr -d '\r')
run card create "$image" --size 8M
run --dock "emulator:$image" --yes format
run --dock "emulator:$image" --yes add "$win_song" --character walker
out=$(run --dock "emulator:$image" list)
echo "$out"
grep -q "total 8192 KB" <<<"$out" || fail "list shows no card total"
grep -qi 'Program Files\\Zolaria\\chardata\\walker.chr' <<<"$out" || fail "the song has not the installed walker"

# Wine lets every program write under Program Files, so the card library kept its record file in
# its own folder, as in a portable install: the uninstaller takes that too.
[[ -f $unix_dir/kavrodat0.id ]] || fail "the card library kept no record file in its own folder"
snapshot >"$work/installed.txt"
grep -q 'Uninstall\\Zolaria$' "$work/installed.txt" || fail "the snapshot does not see the uninstall key"

"$wine" "$dir\\uninstall.exe" /S
"$wineserver" -w
snapshot >"$work/after.txt"
if ! diff -u "$work/before.txt" "$work/after.txt"; then
  fail "the uninstall left the prefix otherwise than it was"
fi
echo "installed, ran and uninstalled; nothing left"
