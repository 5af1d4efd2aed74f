#!/usr/bin/env bash
# Sets up, builds with warnings as errors and runs every test, in two rows: the Linux row (build/)
# and the Windows row (build-windows/: scripts/build-windows.sh, 32-bit MinGW-w64, its tests under
# Wine). Both rows run even when the first fails; the summary at the end says which failed, and
# the exit status is non-zero when either did.
# With --linux: only the Linux row; with --windows: only the Windows row; --all: both (the plain
# run's behaviour, kept for old habits).
# With --sanitize: the Linux row in build-sanitize/, under the address and undefined-behaviour
# sanitizers. With --tsan: the same in build-tsan/, under the thread sanitizer.
# With --extended: both rows, then the Debian package, built for /usr in build-package/ and
# checked, and scripts/extended.sh (the whole fault matrix, bounded fuzz runs, the thread sanitizer).
# Every mode installs the packages it needs; a check that cannot run fails the mode, none is
# left out in silence. CTEST_PARALLEL_LEVEL bounds the tests run at once (default: every core).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
extra=()
setup=()
rows=(linux windows)
mode=${1:-}
case "$mode" in
  --linux) rows=(linux) ;;
  --windows) rows=(windows) ;;
  --sanitize)
    rows=(linux)
    export ZOLARIA_BUILD_DIR=${ZOLARIA_BUILD_DIR:-$top/build-sanitize}
    export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0}
    # Memory the system's own libraries keep to the end is not ours to report.
    export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$top/tools/sanitizers/lsan-suppressions.txt"
    extra=(-DZOLARIA_SANITIZE=ON)
    # Line numbers in the sanitizers' reports.
    export BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
    ;;
  --tsan)
    rows=(linux)
    export ZOLARIA_BUILD_DIR=${ZOLARIA_BUILD_DIR:-$top/build-tsan}
    # A race makes the test that met it fail (the sanitizer exits with 66).
    # Every test program gets the suppressions, also those registered outside zolaria_test.
    export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1} suppressions=$top/tools/sanitizers/tsan-suppressions.txt"
    extra=(-DZOLARIA_TSAN=ON)
    export BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
    ;;
  --extended) setup=(--extended) ;;
  "" | --all) ;;
  *) echo "usage: $0 [--linux | --windows | --all | --sanitize | --tsan | --extended]" >&2; exit 2 ;;
esac
build=${ZOLARIA_BUILD_DIR:-$top/build}
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# Each row notes its steps' wall times and the step it is at in the summary file, so that the
# summary can say where a row stopped.
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
step() {  # step ROW NAME COMMAND...: runs the command, noting its time; its status is the row's
  local row=$1 name=$2 start=$SECONDS rc=0
  shift 2
  echo "$row at $name" >>"$summary"
  "$@" || rc=$?
  echo "$row $name $((SECONDS - start)) $rc" >>"$summary"
  return "$rc"
}

linux_row() {
  step Linux setup bash "$top/scripts/setup.sh" "${setup[@]}"
  step Linux build bash "$top/scripts/build.sh" -DZOLARIA_WERROR=ON -DZOLARIA_REQUIRE_OPTIONAL=ON "${extra[@]}"
  step Linux tests ctest --test-dir "$build" --output-on-failure -j "$jobs"
}
# A test under Wine that fails is run once more before it counts as failed: Wine's own start-up
# and a loaded machine have each failed a passing test once in the runs so far; a real fault
# fails both times.
windows_row() {
  local windows_build=${ZOLARIA_WINDOWS_BUILD_DIR:-$top/build-windows}
  step Windows build bash "$top/scripts/build-windows.sh" "$windows_build"
  step Windows tests ctest --test-dir "$windows_build" --output-on-failure -j "$jobs" --timeout 600 \
    --repeat until-pass:2
}

# Each row in a subshell of its own with errexit on, so that a failed step ends its row only.
failed=()
for row in "${rows[@]}"; do
  echo "test: the ${row^} row"
  set +e
  (set -e; "${row}_row")
  rc=$?
  set -e
  ((rc == 0)) || failed+=("${row^}")
done

# Which row passed, which failed and at which step, with each step's wall time.
echo "test: summary"
for row in "${rows[@]}"; do
  row=${row^}
  times=$(awk -v r="$row" '$1 == r && $2 != "at" { printf "%s%s %d s", sep, $2, $3; sep = ", " }' "$summary")
  if [[ " ${failed[*]} " == *" $row "* ]]; then
    at=$(awk -v r="$row" '$1 == r && $2 == "at" { s = $3 } END { print s }' "$summary")
    echo "test:   the $row row FAILED at its ${at:-start} ($times)"
    # ctest's list of this run's failures, written afresh by a run that failed.
    failures=$build/Testing/Temporary/LastTestsFailed.log
    [[ $row == Windows ]] && failures=${ZOLARIA_WINDOWS_BUILD_DIR:-$top/build-windows}/Testing/Temporary/LastTestsFailed.log
    if [[ $at == tests && -f $failures ]]; then
      sed 's/^[0-9]*:/test:     failed: /' "$failures" | head -n 20
    fi
  else
    echo "test:   the $row row passed ($times)"
  fi
done
((${#failed[@]} == 0)) || exit 1

if [[ "$mode" == "--extended" ]]; then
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
