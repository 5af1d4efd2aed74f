#!/usr/bin/env bash
# Sets up, builds and runs the main job against the emulated watch: a new card image, the dock
# as the transport sees it with that card in its watch, and the card as the watch sees it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZOLARIA_BUILD_DIR:-$top/build}
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh"
zolaria="$build/cli/zolaria"
demo="$build/demo"
mkdir -p "$demo"
image="$demo/watch-card.img"
# A fresh card each run: the demo never works on an owner's image.
rm -f "$image" "$image.card"
echo "== a new 32 MiB card for the emulated watch"
"$zolaria" card create "$image" --size 32M
echo "== the card as the watch sees it"
"$zolaria" card show "$image"
echo "== the emulated dock as the transport sees it"
"$zolaria" --dock "emulator:$image,speed=instant" dock probe
