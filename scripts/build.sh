#!/usr/bin/env bash
# Configures and builds into build/ (or $ZOLARIA_BUILD_DIR). Extra arguments go to cmake.
# The build type is Release: optimised programs without debug information, which a program's
# start would otherwise page in beside its code. BUILD_TYPE=RelWithDebInfo keeps the debug
# information (the sanitizer modes of scripts/test.sh build so, for their reports' line numbers).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZOLARIA_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} "$@" >/dev/null
cmake --build "$build"
