#!/usr/bin/env bash
# Sets up, builds with warnings as errors and runs every test.
# With --sanitize: the same in build-sanitize/, under the address and undefined-behaviour sanitizers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
extra=()
if [[ "${1:-}" == "--sanitize" ]]; then
  export ZOLARIA_BUILD_DIR=${ZOLARIA_BUILD_DIR:-$top/build-sanitize}
  export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0}
  extra=(-DZOLARIA_SANITIZE=ON)
fi
bash "$top/scripts/build.sh" -DZOLARIA_WERROR=ON "${extra[@]}"
ctest --test-dir "${ZOLARIA_BUILD_DIR:-$top/build}" --output-on-failure -j "$(nproc)"
