#!/usr/bin/env bash
# The command line end to end over zolpipe (run by run_under_zolpipe.sh): format, add and list with
# "--dock usb", so that zolcard.dll's own SETUPAPI and KERNEL32 imports reach zolpipe's
# SETUPAPI.dll, which carries the requests over WinUSB (the test winusb.dll) to the emulated dock.
#   cli_over_zolpipe.sh BIN SONG.mp3
set -euo pipefail
bin=$1 song=$2
log=$ZOLARIA_WORK/zolpipe.log
fail() {
  echo "cli_over_zolpipe: $*" >&2
  echo "--- zolpipe.log" >&2
  cat "$log" >&2 || true
  exit 1
}
zolaria() { wine "$bin/zolaria.exe" --dock usb "$@" 2>&1 | tr -d '\r'; }

out=$(zolaria --yes format) || fail "format failed: $out"
grep -q "^formatted: no songs" <<<"$out" || fail "format: $out"
out=$(zolaria add "Z:$song") || fail "add failed: $out"
out=$(zolaria list) || fail "list failed: $out"
title=$(basename "$song" .mp3)
grep -qi "${title%%-*}" <<<"$out" || fail "list does not show the song: $out"

for line in "---- zolpipe loaded (writes ENABLED)" "hooked zolcard!CreateFileA" "hooked zolcard!WriteFile" \
            "enum: dock present" "CreateFileA(\\\\.\\ZOLPIPE\\0)" "opened \\\\?\\usb#vid_1209&pid_7a10#zolaria0#" \
            "ioctl 0x22019c" "signal event 3" "ioctl 0x220010 in[16]=" "CloseHandle(device)"; do
  grep -qF -- "$line" "$log" || fail "zolpipe.log lacks \"$line\""
done
grep -qE "^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} \[[0-9]+\] " "$log" || fail "zolpipe.log lines lack their time and thread prefix"
# The song's bytes went over the bulk OUT pipe in whole transfers.
grep -q "^WinUsb_WritePipe 01 " "$ZOLARIA_WORK/winusb.trace" || fail "no bulk write reached WinUSB"
echo "cli_over_zolpipe: format, add and list over zolpipe and WinUSB"
