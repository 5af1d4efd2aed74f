#!/usr/bin/env bash
# Sets up, builds with warnings as errors and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh" -DZOLARIA_WERROR=ON
ctest --test-dir "${ZOLARIA_BUILD_DIR:-$top/build}" --output-on-failure -j "$(nproc)"
