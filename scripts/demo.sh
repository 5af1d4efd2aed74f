#!/usr/bin/env bash
# Sets up, builds and runs the main job against the emulated watch: a fresh card in the emulated
# dock, formatted; three demo songs with a character pattern downloaded to it; the watch's song
# list; and the card as the watch sees it. The demo keeps its own record file (ZOLARIA_HOME), so
# an owner's record file is never touched.
# With --windows: the same with zolaria.exe of the Windows row (build-windows/) under Wine, the
# paths given as Windows paths (drive letters, backslashes).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [[ "${1:-}" == "--windows" ]]; then
  build=${ZOLARIA_WINDOWS_BUILD_DIR:-$top/build-windows}
  bash "$top/scripts/build-windows.sh" "$build"
  export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  wine=$(command -v wine)
  # Wine's Z: drive is the Unix root: /work/x is Z:\work\x.
  windows_path() { printf 'Z:%s' "${1//\//\\}"; }
  zolaria() { "$wine" "$build/bin/zolaria.exe" "$@"; }
  windows=1
elif [[ -n "${1:-}" ]]; then
  echo "usage: $0 [--windows]" >&2
  exit 2
else
  build=${ZOLARIA_BUILD_DIR:-$top/build}
  bash "$top/scripts/setup.sh"
  bash "$top/scripts/build.sh"
  windows_path() { printf '%s' "$1"; }
  zolaria() { "$build/cli/zolaria" "$@"; }
  windows=0
fi
demo="$build/demo"
mkdir -p "$demo"
image="$demo/watch-card.img"
# A fresh card and a fresh record file each run: the demo never works on an owner's files.
rm -rf "$image" "$image.card" "$image.control" "$demo/home"
export ZOLARIA_HOME="$demo/home"
# It moves the program folder too: the sources' data folder (characters, genre list) is that.
mkdir -p "$demo/home"
if ((windows)); then
  # Windows programs do not follow a Unix link to a folder: a copy of the data.
  cp -r "$top/data" "$demo/home/program"
  export ZOLARIA_HOME=$(windows_path "$demo/home")
else
  ln -s "$top/data" "$demo/home/program"
fi
songs=()
for song in "$top"/data/demo/*.mp3; do songs+=("$(windows_path "$song")"); done
image=$(windows_path "$image")
dock="emulator:$image"
echo "== a new 32 MiB card for the emulated watch"
zolaria card create "$image" --size 32M
echo "== the emulated dock as the transport sees it"
zolaria --dock "$dock" dock probe
echo "== format the watch's card"
zolaria --dock "$dock" --yes format
echo "== download three demo songs, each with the walker character"
zolaria --dock "$dock" add "${songs[@]}" --character "$(windows_path "$top/data/chardata/walker.chr")"
echo "== the songs on the watch"
zolaria --dock "$dock" list
echo "== the card as the watch sees it"
zolaria card show "$image"
