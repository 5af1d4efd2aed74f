#!/usr/bin/env bash
# Sets up, builds and runs the main job against the emulated watch.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh"
zolaria="${ZOLARIA_BUILD_DIR:-$top/build}/cli/zolaria"
"$zolaria" version
