#!/usr/bin/env bash
# Makes the Wine prefix TO as a copy of the made prefix FROM: the system's DLLs (drive_c/windows's
# system32, syswow64, winsxs: some 550 MB, which only wineboot writes) as hard links to FROM's,
# every other file (the registry, ini files, the users' folders) a copy of its own, so that TO is
# a prefix apart (its own wine server, its own registry) for some 35 MB. Where hard links cannot
# be made (another file system) everything is copied. TO must not be there yet.
#   wine-copy-prefix.sh FROM TO
set -euo pipefail
from=$1 to=$2
[[ -f $from/system.reg ]] || { echo "wine-copy-prefix: $from is no Wine prefix" >&2; exit 1; }
[[ ! -e $to ]] || { echo "wine-copy-prefix: $to is there already" >&2; exit 1; }
partial=$to.partial-$$
trap 'rm -rf "$partial"' EXIT
if cp -al "$from" "$partial" 2>/dev/null; then
  find "$partial" -type f ! -path '*/windows/system32/*' ! -path '*/windows/syswow64/*' ! -path '*/windows/winsxs/*' \
    -exec sh -c 'for f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f" || exit 1; done' sh {} +
else
  rm -rf "$partial"
  cp -a "$from" "$partial"
fi
# The server's lock of FROM is no file of TO's.
rm -f "$partial/wineserver"
mv "$partial" "$to"
trap - EXIT
