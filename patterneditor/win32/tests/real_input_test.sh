# shellcheck shell=bash
# zolpose.exe driven by real input under Wine (run by scripts/wine-gui.sh, which gives it the gui_*
# helpers, its X server and Wine prefix): pen clicks, a line, a filled rectangle and the eraser on
# the grid, tools chosen on the palette, two frames recorded into slots, Save As through the File
# menu and the system's dialog, Exit. The file it wrote is read back by zolaria.exe (the editor
# core's own reader) and must hold what the strokes drew; the screen's picture is taken.
#   wine-gui.sh real_input_test.sh ZOLPOSE.exe ZOLARIA.exe WORK_DIR
zolpose=$1 zolaria=$2 work=$3
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
rm -rf "$work"
mkdir -p "$work"

gui_start "$zolpose"
editor=$(gui_wait_window 'Motivo')
sleep 1
# Where the layout put the window: the base units and the client area from the Record button,
# whose size and place the dialog units give (44 x 15 at 133, 19).
record=$(gui_controls 'Motivo' | awk -F'\t' '$1 == 1012 {print $4}')
[[ -n $record ]] || fail "the window has no Record button"
read -r cx cy bx by < <(/usr/bin/python3 - $record <<'PY'
import sys
left, top, right, bottom = map(int, sys.argv[1:5])
bx = (right - left) // 11
by = next(b for b in range(4, 64) if (15 * b + 4) // 8 == bottom - top)
px = lambda u: (u * bx + 2) // 4
print(left - px(133), top - (19 * by + 4) // 8, bx, by)
PY
)
px() { echo $(((($1) * bx + 2) / 4)); }
py() { echo $(((($1) * by + 4) / 8)); }
# The grid's origin 13 right of and 24 above its frame's anchor (frame at 29, 1; the anchor counts
# a classic dialog's frame, 3 and 41); the slots' 12 right of and 31 above theirs (53, 91).
gx=$((cx + $(px 29) + 3 + 13)) gy=$((cy + $(py 1) + 41 - 24))
sx=$((cx + $(px 53) + 3 + 12)) sy=$((cy + $(py 91) + 41 - 31))
# The palette: the editor's other X window, its client area 26 x 121 dialog units inside its frame.
read -r palette pw ph px0 py0 < <(xwininfo -root -tree | grep '"zolpose.exe"' | grep -v '"Motivo' |
  sed -nE 's/^ *(0x[0-9a-f]+) .* ([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+) +\+.*$/\1 \2 \3 \4 \5/p' |
  awk '$2 > 20 && $3 > 100' | head -n 1)
[[ -n $palette ]] || fail "no palette window"
pcw=$(px 26) pch=$(py 121)
pcx=$((px0 + (pw - pcw) / 2)) pcy=$((py0 + ph - pch - (pw - pcw) / 2))
echo "client $cx,$cy base $bx,$by grid $gx,$gy slots $sx,$sy palette $pcx,$pcy"

at() { xdotool mousemove "$1" "$2"; sleep 0.1; }
cell() { echo $((gx + 20 * $1 + 10)) $((gy + 20 * $2 + 10)); }
click() { at "$1" "$2"; xdotool click "${3:-1}"; sleep 0.3; }
click_cell() { read -r x y < <(cell "$1" "$2"); click "$x" "$y" "${3:-1}"; }
# The line and the rectangle take the pointer's last place before the release.
drag() {
  local x0 y0 x1 y1 i
  read -r x0 y0 < <(cell "$1" "$2")
  read -r x1 y1 < <(cell "$3" "$4")
  at "$x0" "$y0"; xdotool mousedown 1; sleep 0.1
  for i in 1 2 3 4 5 6; do at $((x0 + (x1 - x0) * i / 6)) $((y0 + (y1 - y0) * i / 6)); done
  xdotool mouseup 1; sleep 0.3
}
# Palette buttons from the top: 0 Undo, 1 Pen, 2 Eraser, 3 Color, 4 Line, 5 Rectangle; each the
# image and its edge (32 pixels), the gaps equal.
tool() {
  local gap=$(((pch - 6 * 32) / 7))
  click $((pcx + pcw / 2)) $((pcy + gap + $1 * (32 + gap) + 16))
}
slot() { click $((sx + 82 * ($1 % 5) + 35)) $((sy + 72 * ($1 / 5) + 30)); }
press() { click $((cx + $(px "$1") + $(px 22))) $((cy + $(py "$2") + 8)); }

click_cell 0 0; click_cell 6 0        # the pen
tool 4; drag 0 5 6 2                  # a line rising to the right
tool 5; drag 1 3 2 4                  # a filled rectangle
tool 2; click_cell 1 4                # the eraser
slot 0; press 133 19                  # Record
tool 1; click_cell 0 0 3              # the pen's right button clears
tool 4; drag 3 0 3 5                  # a column
slot 1; press 133 19
slot 6

# File, then Save As by its key; the name typed into the system's dialog.
click $((cx + 15)) $((cy - 9))
xdotool key a
dialog=$(gui_wait_window 'Save As' 30) || fail "no Save As dialog"
sleep 1
gui_type "$dialog" "$(windows_path "$work/drawn")"
gui_key "$dialog" Return
gui_wait_window 'Motivo - \[ drawn\.chr \]' 30 >/dev/null || { gui_screenshot "$work/failed.png"; fail "the caption does not name the saved file"; }
sleep 1

# The screen as X holds it: the editor's and the palette's own pictures over the root's (Xvfb's
# root image can leave a window of Wine's out).
xwd -silent -root >"$work/root.xwd"
xwd -silent -id "$editor" >"$work/editor.xwd"
xwd -silent -id "$palette" >"$work/palette.xwd"
read -r ex ey < <(xwininfo -id "$editor" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}')
/usr/bin/python3 - "$top/tools/wine_gui" "$work" "$ex" "$ey" "$px0" "$py0" <<'PY'
import struct, sys
sys.path.insert(0, sys.argv[1])
import xwd_to_png
work = sys.argv[2]
def load(name):
    dump = open(f"{work}/{name}.xwd", "rb").read()
    width, height = struct.unpack(">II", dump[16:24])
    return width, height, [bytearray(r) for r in xwd_to_png.rgb_rows(dump)]
w, h, screen = load("root")
for name, x0, y0 in (("editor", int(sys.argv[3]), int(sys.argv[4])), ("palette", int(sys.argv[5]), int(sys.argv[6]))):
    ww, wh, rows = load(name)
    for y in range(wh):
        if 0 <= y0 + y < h:
            a, b = max(0, x0), min(w, x0 + ww)
            screen[y0 + y][3 * a:3 * b] = rows[y][3 * (a - x0):3 * (b - x0)]
# The editor and its palette with a margin.
ew, eh = load("editor")[:2]
left, top = max(0, min(int(sys.argv[3]), int(sys.argv[5])) - 10), max(0, int(sys.argv[4]) - 10)
right, bottom = min(w, int(sys.argv[3]) + ew + 10), min(h, int(sys.argv[4]) + eh + 10)
xwd_to_png.write_png(f"{work}/zolpose-win32.png", right - left, bottom - top,
                     [bytes(r[3 * left:3 * right]) for r in screen[top:bottom]])
PY

gui_click_control 'Motivo - [ drawn.chr ]' Exit
gui_wait_exit 60 || fail "Exit did not end the program"

expected='#.....#
.......
......#
.##.##.
..##...
##.....

...#..#
...#...
...#..#
.#####.
..##...
##.#...'
shown=$(wine "$zolaria" pattern show "$(windows_path "$work/drawn.chr")" | tr -d '\r')
if [[ $shown != "$expected" ]]; then
  printf 'expected:\n%s\nshown:\n%s\n' "$expected" "$shown" >&2
  fail "the saved pattern is not what the strokes drew"
fi

# A pattern named on the command line opens at the start, as Explorer opens one.
gui_start "$zolpose" "$(windows_path "$work/drawn.chr")"
gui_wait_window 'Motivo - \[ drawn\.chr \]' 60 >/dev/null || fail "the pattern named on the command line was not opened"
sleep 1
gui_click_control 'Motivo - [ drawn.chr ]' Exit
gui_wait_exit 60 || fail "Exit did not end the program started with a pattern"
echo "drawn.chr holds the two frames drawn; picture in $work/zolpose-win32.png"
