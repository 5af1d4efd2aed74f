#!/usr/bin/env bash
# Before ctest runs the Windows row's tests: the prefix's wine server stays up through the run
# (for 60 s after its last client), so that a test never starts while an idle server shuts down
# ("wine client error: recvmsg: Connection reset by peer"). A server already up is kept.
WINEPREFIX="$1" wineserver -p60 2>/dev/null || true
