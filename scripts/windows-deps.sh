#!/usr/bin/env bash
# Makes the MinGW sysroot of the Windows build in DIR (default build-windows/sysroot): GoogleTest
# built from the sources libgtest-dev ships, CLI11's and nlohmann-json's headers and CMake files
# copied from their Debian packages. Nothing goes into the host's own folders (its include folder
# would shadow MinGW's C library). Done once; a finished sysroot is kept.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sysroot=${1:-$top/build-windows/sysroot}
stamp=$sysroot/.complete-1
[[ -f $stamp ]] && exit 0
mkdir -p "$sysroot/include" "$sysroot/share/cmake"

# Header-only libraries: their headers and CMake package files as Debian installs them.
cp -r /usr/include/CLI "$sysroot/include/"
cp -r /usr/include/nlohmann "$sysroot/include/"
cp -r /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$sysroot/share/cmake/"
# Their CMake files name the host's include folder; here it is the sysroot's.
sed -i "s|/usr/include|$sysroot/include|g" "$sysroot"/share/cmake/CLI11/*.cmake "$sysroot"/share/cmake/nlohmann_json/*.cmake

# GoogleTest and GoogleMock as static libraries, from /usr/src/googletest.
gtest_build=$sysroot/.gtest-build
cmake -S /usr/src/googletest -B "$gtest_build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-i686.cmake" -DZOLARIA_WIN32_SYSROOT="$sysroot" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sysroot" \
  -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF >/dev/null
cmake --build "$gtest_build"
cmake --install "$gtest_build" >/dev/null
rm -rf "$gtest_build"
touch "$stamp"
echo "windows-deps: sysroot ready in $sysroot"
