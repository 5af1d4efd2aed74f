#!/usr/bin/env bash
# Before ctest runs the Windows row's tests: a fresh wine server for the build's prefix that stays
# up until wine-server-down.sh, so that no test starts while an idle server shuts down ("wine
# client error: recvmsg: Connection reset by peer"). A server left from before (it may be about
# to end) is stopped first. The first program of a new server starts Wine's own services, which
# live as long as the server: started here with their output going nowhere, they do not hold the
# output of a test (or of a test listing, which would then wait for them).
export WINEPREFIX="$1" WINEDEBUG=-all
wineserver -k </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
