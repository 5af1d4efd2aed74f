#!/usr/bin/env bash
# zolremove.exe on the running Windows (Wine): the dock's keys made with Wine's own reg, removed
# through the registry API, checked with reg query; another driver's class instance and files
# that are not the driver's stay.  usage: zolremove_system_registry.sh WINE ZOLREMOVE_EXE
set -euo pipefail
wine=$1
exe=$2
fail() { echo "FAILED: $*" >&2; exit 1; }
reg() { "$wine" reg "$@" 2>/dev/null | tr -d '\r'; }

device='HKLM\Enum\USB\VID_1209&PID_7A10'
other_device='HKLM\Enum\USB\VID_1209&PID_0001'
class='HKLM\System\CurrentControlSet\Services\Class\usb'
reg add "$device\\0001\\Device Parameters" /v SymbolicName /d 'dock' /f >/dev/null
reg add "$device\\0002" /v Driver /d 'usb\0000' /f >/dev/null
reg add "$other_device\\0001" /v Driver /d 'other' /f >/dev/null
reg add "$class\\0000" /v NTMPDriver /d 'ZolDock.SYS' /f >/dev/null
reg add "$class\\0001" /v NTMPDriver /d 'other.sys' /f >/dev/null
reg add "$class\\0002" /v NTMPDriver /d 'zoldock.sys' /f >/dev/null

windows=$(reg query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion' /v SystemRoot | awk '/SystemRoot/ {print $3}')
[[ -n $windows ]] || fail "no Windows folder in the registry"
unix_windows=$("$wine" winepath -u "$windows" 2>/dev/null | tr -d '\r')
mkdir -p "$unix_windows/system32/drivers" "$unix_windows/inf/Other"
touch "$unix_windows/system32/drivers/zoldock.sys" "$unix_windows/inf/zoldock.inf" \
      "$unix_windows/inf/Other/VELTAzoldock.inf" "$unix_windows/inf/Other/zoldock.inf"

"$wine" "$exe" /m || fail "zolremove.exe /m ended with $?"

reg query "$device" >/dev/null && fail "$device is still there"
reg query "$other_device\\0001" >/dev/null || fail "$other_device went too"
reg query "$class\\0000" >/dev/null && fail "$class\\0000 (the dock's driver) is still there"
reg query "$class\\0002" >/dev/null && fail "$class\\0002 (the dock's driver) is still there"
reg query "$class\\0001" | grep -q other.sys || fail "$class\\0001 (another driver) went too"
reg query "$class" >/dev/null || fail "the class key itself went"
for gone in system32/drivers/zoldock.sys inf/zoldock.inf inf/Other/VELTAzoldock.inf; do
  [[ ! -e $unix_windows/$gone ]] || fail "$gone is still there"
done
[[ -e $unix_windows/inf/Other/zoldock.inf ]] || fail "inf/Other/zoldock.inf (no maker prefix, not ours) went"
rm -f "$unix_windows/inf/Other/zoldock.inf"
reg delete "$other_device" /f >/dev/null
reg delete "$class\\0001" /f >/dev/null
echo "removed through the registry API: the dock's keys, its class instances and files"
