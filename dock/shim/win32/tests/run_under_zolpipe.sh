#!/usr/bin/env bash
# Runs a Windows program of the build under Wine with zolpipe's SETUPAPI.dll bound to zolcard.dll
# and the test winusb.dll below it, in a prefix of its own where Wine's setup library lists one
# emulated dock as a present USB device:
#   run_under_zolpipe.sh BIN PREFIX WORK 'DOCK OPTION LINES' COMMAND [ARGS...]
# WORK is made afresh: the card image (watch.img), the dock file, zolpipe.log, winusb.trace and the
# card library's folder (home) are there. Within COMMAND, $ZOLARIA_WORK names WORK.
set -euo pipefail
bin=$1 prefix=$2 work=$3 options=$4
shift 4
base="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=$base
if [[ ! -f $prefix/system.reg ]]; then
  wine wineboot --init >/dev/null 2>&1
  wineserver -w
fi
rm -rf "$work"
mkdir -p "$work/home"
export ZOLARIA_HOME="Z:$work/home"
wine "$bin/zolaria.exe" card create "Z:$work/watch.img" >/dev/null
# Wine's own setup library lists the device; its interface path's name in the DOS device
# namespace (the prefix's dosdevices folder) opens the dock file.
path=$(wine "$bin/dock_device_setup.exe" "Z:$work/dock.txt" "emulator:Z:$work/watch.img,speed=instant" | tr -d '\r')
[[ $path == '\\?\'* ]] || { echo "run_under_zolpipe: no interface path from dock_device_setup: $path" >&2; exit 2; }
[[ -z $options ]] || printf '%s\n' "$options" >>"$work/dock.txt"
name=${path#\\\\?\\}
ln -sfn "$work/dock.txt" "$prefix/dosdevices/${name,,}"
export WINEDLLOVERRIDES="$base;setupapi,winusb=n,b" ZOLPIPE_LOG_DIR="Z:$work" ZOLARIA_WINUSB_TRACE="Z:$work/winusb.trace"
export ZOLARIA_WORK=$work
cd "$work"
"$@"
