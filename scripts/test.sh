#!/usr/bin/env bash
# Sets up, builds with warnings as errors and runs every test.
# With --sanitize: the same in build-sanitize/, under the address and undefined-behaviour sanitizers.
# With --tsan: the same in build-tsan/, under the thread sanitizer.
# With --extended: also the Debian package, built for /usr in build-package/ and checked, and
# scripts/extended.sh (the whole fault matrix, bounded fuzz runs, the thread sanitizer).
# Every mode installs the packages it needs; a check that cannot run fails the mode, none is
# left out in silence. CTEST_PARALLEL_LEVEL bounds the tests run at once (default: every core).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
extra=()
setup=()
case "${1:-}" in
  --sanitize)
    export ZOLARIA_BUILD_DIR=${ZOLARIA_BUILD_DIR:-$top/build-sanitize}
    export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0}
    # Memory the system's own libraries keep to the end is not ours to report.
    export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$top/tools/sanitizers/lsan-suppressions.txt"
    extra=(-DZOLARIA_SANITIZE=ON)
    # Line numbers in the sanitizers' reports.
    export BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
    ;;
  --tsan)
    export ZOLARIA_BUILD_DIR=${ZOLARIA_BUILD_DIR:-$top/build-tsan}
    # A race makes the test that met it fail (the sanitizer exits with 66).
    # Every test program gets the suppressions, also those registered outside zolaria_test.
    export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1} suppressions=$top/tools/sanitizers/tsan-suppressions.txt"
    extra=(-DZOLARIA_TSAN=ON)
    export BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
    ;;
  --extended) setup=(--extended) ;;
  "") ;;
  *) echo "usage: $0 [--sanitize | --tsan | --extended]" >&2; exit 2 ;;
esac
bash "$top/scripts/setup.sh" "${setup[@]}"
bash "$top/scripts/build.sh" -DZOLARIA_WERROR=ON -DZOLARIA_REQUIRE_OPTIONAL=ON "${extra[@]}"
build=${ZOLARIA_BUILD_DIR:-$top/build}
ctest --test-dir "$build" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
if [[ "${1:-}" == "--extended" ]]; then
  # The MP3 analysis benchmark's yardstick needs TagLib (libtag1-dev).
  [[ -x $build/songmanager/taglib_reader ]] ||
    { echo "test: $build/songmanager/taglib_reader was not built: is libtag1-dev installed?" >&2; exit 1; }
  package=$top/build-package
  cmake -S "$top" -B "$package" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DZOLARIA_REQUIRE_OPTIONAL=ON >/dev/null
  cmake --build "$package"
  rm -f "$package"/zolaria_*.deb
  (cd "$package" && cpack -G DEB >/dev/null)
  bash "$top/packaging/tests/check_deb.sh" "$package"/zolaria_*.deb
  bash "$top/scripts/extended.sh"
fi
