#!/usr/bin/env bash
# Sets up, builds with warnings as errors and runs every test.
# With --sanitize: the same in build-sanitize/, under the address and undefined-behaviour sanitizers.
# With --extended: also the Debian package, built for /usr in build-package/ and checked.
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
if [[ "${1:-}" == "--extended" ]]; then
  package=$top/build-package
  cmake -S "$top" -B "$package" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
  cmake --build "$package"
  (cd "$package" && cpack -G DEB >/dev/null)
  bash "$top/packaging/tests/check_deb.sh" "$(ls "$package"/zolaria_*.deb | head -n 1)"
fi
