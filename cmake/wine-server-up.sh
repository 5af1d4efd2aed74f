#!/usr/bin/env bash
# Before ctest runs the Windows row's tests: a fresh wine server for the build's prefix that stays
# up until wine-server-down.sh, so that no test starts while an idle server shuts down ("wine
# client error: recvmsg: Connection reset by peer"). A server left from before (it may be about
# to end) is stopped first. The first program of a new server starts Wine's own services, which
# live as long as the server: started here with their output going nowhere, they do not hold the
# output of a test (or of a test listing, which would then wait for them).
# With TEMPLATE (the build's template prefix, scripts/build-windows.sh): each prefix of its own
# that a test names (WINEPREFIX=BUILD/wineprefix-NAME) and that is not there yet is made first,
# as a copy of the template sharing its system DLLs (cmake/wine-copy-prefix.sh): some 35 MB and
# no wineboot in place of 590 MB and a Wine start-up of its own.
#   wine-server-up.sh PREFIX [TEMPLATE]
export WINEPREFIX="$1" WINEDEBUG=-all
template=${2:-}
wineserver -k </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
if [[ -n $template && -f $template/.zolaria-prefix-made ]]; then
  build=$(dirname "$1")
  grep -rhoE "$build/wineprefix-[A-Za-z0-9_.-]+" --include=CTestTestfile.cmake "$build" 2>/dev/null | sort -u |
    while read -r prefix; do
      [[ $prefix == "$template" || -e $prefix ]] && continue
      bash "$(dirname "$0")/wine-copy-prefix.sh" "$template" "$prefix" || true
    done
fi
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
