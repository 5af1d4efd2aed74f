#!/usr/bin/env bash
# Sets up, builds and runs the main job against the emulated watch: a fresh card in the emulated
# dock, formatted; three demo songs with a character pattern downloaded to it; the watch's song
# list; and the card as the watch sees it. The demo keeps its own record file (ZOLARIA_HOME), so
# an owner's record file is never touched.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZOLARIA_BUILD_DIR:-$top/build}
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh"
zolaria="$build/cli/zolaria"
demo="$build/demo"
mkdir -p "$demo"
image="$demo/watch-card.img"
# A fresh card and a fresh record file each run: the demo never works on an owner's files.
rm -rf "$image" "$image.card" "$image.control" "$demo/home"
export ZOLARIA_HOME="$demo/home"
# It moves the program folder too: the sources' data folder (characters, genre list) is that.
mkdir -p "$demo/home"
ln -s "$top/data" "$demo/home/program"
dock="emulator:$image"
echo "== a new 32 MiB card for the emulated watch"
"$zolaria" card create "$image" --size 32M
echo "== the emulated dock as the transport sees it"
"$zolaria" --dock "$dock" dock probe
echo "== format the watch's card"
"$zolaria" --dock "$dock" --yes format
echo "== download three demo songs, each with the walker character"
"$zolaria" --dock "$dock" add "$top"/data/demo/*.mp3 --character "$top/data/chardata/walker.chr"
echo "== the songs on the watch"
"$zolaria" --dock "$dock" list
echo "== the card as the watch sees it"
"$zolaria" card show "$image"
