#!/usr/bin/env bash
# Sets up and builds the Windows row (32-bit, MinGW-w64) into DIR (default build-windows/): the
# Debian packages of the toolchain and of Wine, the MinGW sysroot of the dependencies, then the
# programs, DLLs and tests, and zolaria-win32.zip. Extra arguments after DIR go to cmake.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-windows}
shift || true
[[ $build = /* ]] || build=$PWD/$build
# wine32 is an i386 package: the architecture must be known before it can be installed.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo=(); [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  "${sudo[@]}" dpkg --add-architecture i386
fi
bash "$top/scripts/setup.sh" --windows
bash "$top/scripts/windows-deps.sh" "$build/sysroot"
# The tests run under Wine in the build's own prefix: made once here (its first start takes a
# while), not by the first of many tests started at once. It is a copy of a template prefix that
# no program ever runs in, from which the tests that want a prefix of their own get theirs too
# (cmake/wine-server-up.sh), each sharing the template's system DLLs through hard links.
mkdir -p "$build"
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# One whose first start was cut short (a full disk, a kill) is made again: the mark is written
# only once Wine has finished making it (a copy is whole or not there, and carries the mark).
template=$build/wineprefix-template
if [[ ! -f $template/.zolaria-prefix-made ]]; then
  rm -rf "$template"
  WINEPREFIX=$template wine wineboot --init >/dev/null 2>&1
  WINEPREFIX=$template wineserver -w
  [[ -f $template/system.reg ]] && touch "$template/.zolaria-prefix-made"
fi
if [[ ! -f $WINEPREFIX/.zolaria-prefix-made ]]; then
  rm -rf "$WINEPREFIX"
  bash "$top/cmake/wine-copy-prefix.sh" "$template" "$WINEPREFIX"
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-i686.cmake" -DZOLARIA_WIN32_SYSROOT="$build/sysroot" \
  -DZOLARIA_BUILD_GUI=OFF -DZOLARIA_WERROR=ON "$@" >/dev/null
cmake --build "$build"
echo "build-windows: the Windows row is in $build (zolaria-win32.zip; bin/ for Wine)"
