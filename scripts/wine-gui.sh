#!/usr/bin/env bash
# Drives a Windows program's windows under Wine on an X server of their own, for window tests and
# screenshots (tools/wine_gui/README.md):
#   bash scripts/wine-gui.sh [--prefix DIR [--prefix-from PREFIX]] [--screen WxHxD] DRIVER.sh [ARGS...]
#   bash scripts/wine-gui.sh [--prefix DIR [--prefix-from PREFIX]] [--screen WxHxD] -c 'COMMANDS' [ARGS...]
# It starts Xvfb on a display that Xvfb itself finds free (-displayfd: the server claims the
# display's lock, so two runs started at once never share one), sets DISPLAY and WINEPREFIX
# (DIR, made the first time with wineboot, or as a copy of the made prefix PREFIX whose system
# DLLs are hard links, some 30 MB in place of 590; by default a fresh prefix in a temporary folder,
# removed at the end), then runs DRIVER (or COMMANDS) in this shell with ARGS as $1...,
# with errexit on and the gui_* helpers below. At the end, also on failure or a signal, it stops
# the program started, every process of the prefix (wineserver -k) and the X server.
# Exit status: the driver's.
#
# Helpers:
#   gui_start EXE [ARGS...]        runs wine EXE in the background (output: $GUI_OUTPUT)
#   gui_wait_window TITLE [SECS]   waits (default 60 s) for a visible window whose whole title is
#                                  TITLE (an extended regular expression); prints its X window id
#   gui_geometry WINDOW            prints "X Y WIDTH HEIGHT" of the window on the screen
#   gui_click WINDOW X Y [BUTTON]  moves the pointer to X,Y of the window and clicks (XTest)
#   gui_key WINDOW KEY...          gives the window the focus and presses the keys (xdotool names)
#   gui_type WINDOW TEXT           gives the window the focus and types TEXT
#   gui_screenshot OUT.png [WINDOW]  the window's picture (default: the whole screen) as a PNG
#   gui_wait_exit [SECS]           waits (default 60 s) for the program's end; returns its status
#                                  (124 when it has not ended in time)
#   gui_gone WINDOW [SECS]         waits (default 30 s) until the window is no longer shown
#   gui_controls TITLE             lists the shown window titled TITLE and its controls, one a line:
#                                  "ID<TAB>CLASS<TAB>TEXT<TAB>LEFT TOP RIGHT BOTTOM" (screen pixels)
#   gui_click_control TITLE CONTROL  clicks the middle of the window's control whose text is CONTROL
#                                  (or whose id is N, written #N) by real pointer input
# gui_controls asks the system through wine_gui_probe.exe (tools/wine_gui/window_probe.cpp: under
# Wine a control is no X window of its own): --probe EXE or $WINE_GUI_PROBE, by default
# build-windows/bin/wine_gui_probe.exe.
# The gui_* helpers are called by the driver, which shellcheck does not see.
# shellcheck disable=SC2317
set -euo pipefail
_gui_top=$(cd "$(dirname "$0")/.." && pwd)
_gui_prefix=
_gui_prefix_from=
_gui_screen=1280x1024x24
_gui_probe=${WINE_GUI_PROBE:-$_gui_top/build-windows/bin/wine_gui_probe.exe}
while (($#)); do
  case $1 in
    --prefix) _gui_prefix=$(realpath -m "$2"); shift 2 ;;
    --prefix-from) _gui_prefix_from=$(realpath -m "$2"); shift 2 ;;
    --probe) _gui_probe=$(realpath -m "$2"); shift 2 ;;
    --screen) _gui_screen=$2; shift 2 ;;
    *) break ;;
  esac
done
if (($# == 0)); then
  echo "usage: $0 [--prefix DIR [--prefix-from PREFIX]] [--screen WxHxD] [--probe EXE] DRIVER.sh [ARGS...] | -c 'COMMANDS' [ARGS...]" >&2
  exit 2
fi
for _gui_tool in Xvfb xdotool xwd wine wineserver /usr/bin/python3; do
  command -v "$_gui_tool" >/dev/null ||
    { echo "wine-gui: $_gui_tool is missing (bash scripts/setup.sh --windows installs it)" >&2; exit 2; }
done

_gui_work=$(mktemp -d "${TMPDIR:-/tmp}/wine-gui.XXXXXX")
GUI_OUTPUT=$_gui_work/program-output.txt
_gui_xvfb_pid=
_gui_driver_pid=
GUI_PID=
_gui_own_prefix=0
if [[ -z $_gui_prefix ]]; then
  _gui_prefix=$_gui_work/prefix
  _gui_own_prefix=1
fi
export WINEPREFIX=$_gui_prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}

teardown() {
  local rc=$?
  trap - EXIT INT TERM
  set +e
  if [[ -n $_gui_driver_pid ]]; then
    kill "$_gui_driver_pid" 2>/dev/null
    wait "$_gui_driver_pid" 2>/dev/null
  fi
  # Every process of this prefix, and only of it.
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
  if [[ -n $_gui_xvfb_pid ]]; then
    kill "$_gui_xvfb_pid" 2>/dev/null
    wait "$_gui_xvfb_pid" 2>/dev/null
  fi
  ((_gui_own_prefix)) && rm -rf "$_gui_prefix"
  rm -rf "$_gui_work"
  exit "$rc"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The X server, on the display it found free; its number comes back on the descriptor.
Xvfb -displayfd 3 -screen 0 "$_gui_screen" -nolisten tcp -noreset 3>"$_gui_work/display" >"$_gui_work/xvfb.log" 2>&1 &
_gui_xvfb_pid=$!
for ((i = 0; i < 100; i++)); do
  [[ -s $_gui_work/display ]] && break
  kill -0 "$_gui_xvfb_pid" 2>/dev/null || { cat "$_gui_work/xvfb.log" >&2; echo "wine-gui: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[[ -s $_gui_work/display ]] || { echo "wine-gui: Xvfb named no display within 10 s" >&2; exit 1; }
DISPLAY=:$(tr -dc '0-9' <"$_gui_work/display")
export DISPLAY

# A prefix whose first start was cut short (a full disk, a kill) is made again: the mark is
# written only once Wine has finished making it (a copy is whole or not there, and carries it).
if [[ ! -f $WINEPREFIX/.zolaria-prefix-made ]]; then
  rm -rf "$WINEPREFIX"
  if [[ -n $_gui_prefix_from && -f $_gui_prefix_from/.zolaria-prefix-made ]]; then
    bash "$_gui_top/cmake/wine-copy-prefix.sh" "$_gui_prefix_from" "$WINEPREFIX"
  else
    mkdir -p "$WINEPREFIX"
    wine wineboot --init </dev/null >/dev/null 2>&1
    wineserver -w
    [[ -f $WINEPREFIX/system.reg ]] && touch "$WINEPREFIX/.zolaria-prefix-made"
  fi
fi

gui_start() {
  wine "$@" </dev/null >"$GUI_OUTPUT" 2>&1 &
  GUI_PID=$!
}

gui_wait_window() {
  local title=$1 seconds=${2:-60} id
  id=$(timeout "$seconds" xdotool search --sync --onlyvisible --name "^(${title})\$" 2>/dev/null | head -n 1) || true
  if [[ -z $id ]]; then
    echo "wine-gui: no window titled '$title' within $seconds s" >&2
    return 1
  fi
  echo "$id"
}

gui_geometry() {
  (eval "$(xdotool getwindowgeometry --shell "$1")" && echo "$X $Y $WIDTH $HEIGHT")
}

gui_click() {
  xdotool mousemove --sync --window "$1" "$2" "$3"
  sleep 0.2  # Wine sees the pointer arrive before the press
  xdotool click "${4:-1}"
}

gui_key() {
  local window=$1
  shift
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  xdotool key --delay 50 "$@"
}

gui_type() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  xdotool type --delay 30 "$2"
}

gui_screenshot() {
  local out=$1 window=${2:-}
  if [[ -n $window ]]; then
    xwd -silent -id "$window" >"$_gui_work/shot.xwd"
  else
    xwd -silent -root >"$_gui_work/shot.xwd"
  fi
  /usr/bin/python3 "$_gui_top/tools/wine_gui/xwd_to_png.py" "$_gui_work/shot.xwd" "$out"
}

gui_wait_exit() {
  local seconds=${1:-60} i rc=0
  for ((i = 0; i < seconds * 10; i++)); do
    if ! kill -0 "$GUI_PID" 2>/dev/null; then
      wait "$GUI_PID" || rc=$?
      GUI_PID=
      return "$rc"
    fi
    sleep 0.1
  done
  echo "wine-gui: the program has not ended within $seconds s" >&2
  return 124
}

gui_gone() {
  local window=$1 seconds=${2:-30} i
  for ((i = 0; i < seconds * 10; i++)); do
    xdotool search --onlyvisible --name '.*' 2>/dev/null | grep -qx "$window" || return 0
    sleep 0.1
  done
  echo "wine-gui: window $window is still shown after $seconds s" >&2
  return 1
}

gui_controls() {
  [[ -f $_gui_probe ]] || { echo "wine-gui: no window probe at $_gui_probe (built by the Windows row)" >&2; return 1; }
  wine "$_gui_probe" "$1" </dev/null 2>/dev/null | tr -d '\r'
}

gui_click_control() {
  local title=$1 control=$2 listing line x y
  listing=$(gui_controls "$title") || { echo "wine-gui: no shown window titled '$title'" >&2; return 1; }
  if [[ $control == '#'* ]]; then
    line=$(awk -F '\t' -v id="${control#\#}" 'NR > 1 && $1 == id { print $4; exit }' <<<"$listing")
  else
    line=$(awk -F '\t' -v text="$control" 'NR > 1 && $3 == text { print $4; exit }' <<<"$listing")
  fi
  [[ -n $line ]] || { echo "wine-gui: '$title' has no control '$control':" >&2; echo "$listing" >&2; return 1; }
  read -r x y < <(awk '{ print int(($1 + $3) / 2), int(($2 + $4) / 2) }' <<<"$line")
  xdotool mousemove --sync "$x" "$y"
  sleep 0.2
  xdotool click 1
}

# The driver runs in a subshell of its own, waited for here: a signal then ends the wait at once
# (not only after the driver's current command), and the teardown takes it down with the rest.
if [[ $1 == -c ]]; then
  _gui_commands=$2
  shift 2
  (eval "$_gui_commands") &
else
  _gui_driver=$1
  shift
  # shellcheck disable=SC1090
  (source "$_gui_driver") &
fi
_gui_driver_pid=$!
_gui_rc=0
wait "$_gui_driver_pid" || _gui_rc=$?
_gui_driver_pid=
exit "$_gui_rc"
