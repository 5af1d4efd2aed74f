#!/usr/bin/env bash
# After ctest's run of the Windows row's tests: the server wine-server-up.sh started ends.
export WINEPREFIX="$1"
wineserver -k </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
exit 0
