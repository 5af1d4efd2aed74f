#!/usr/bin/env bash
# Runs a test program under Wine with its prefix's Windows folder locked against new files
# (made immutable), so that the program meets a Windows folder it may not write; says SKIPPED
# where this machine cannot lock a folder so, or where the lock would not hold (a user who may
# write anyway). The folder is unlocked again however the run ends; the program gets at most two
# minutes, so that the script, not ctest's timeout (which would kill it), ends a hung run. (Should
# a locked folder ever be left: chattr -i PREFIX/drive_c/windows.)
# Usage: locked_windows_folder.sh PREFIX WINE PROGRAM [ARGUMENTS...]
set -u
prefix=$1
wine=$2
shift 2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The prefix made first (its first start writes the Windows folder), and its server ended.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
windows=$prefix/drive_c/windows
rm -f "$windows/zolsync.ini"
unlock() { chattr -i "$windows" 2>/dev/null || true; }
trap unlock EXIT
if ! chattr +i "$windows" 2>/dev/null; then
  echo "[  SKIPPED ] the Windows folder cannot be locked on this machine (chattr +i)"
  exit 0
fi
if touch "$windows/.zolaria-probe" 2>/dev/null; then
  rm -f "$windows/.zolaria-probe"
  echo "[  SKIPPED ] the Windows folder cannot be locked on this machine (still writable)"
  exit 0
fi
ZOLSYNC_WINDOWS_FOLDER_LOCKED=1 timeout -k 10 120 "$wine" "$@"
status=$?
wineserver -w </dev/null >/dev/null 2>&1
exit $status
