#!/bin/bash
# zolsync.exe under Wine on a virtual display of its own, driven by real input (xdotool): the
# start over a blank emulated watch (the library's question answered Yes by a click), a folder
# opened in the tree, three files sent, one with a character, the update with zolcard.dll's
# download dialog, and a picture of the window at the end.
#   songmanager/win32/look/real_input_run.sh [OUT.png]   (default docs/images/zolsync-win32.png)
# Needs the Windows row built (scripts/build-windows.sh build-windows) and the Linux row's
# zolaria (bash scripts/build.sh) to make the card image. Display 320, prefix wineprefix-look.
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
out=$(realpath -m "${1:-$top/docs/images/zolsync-win32.png}")
work=$(mktemp -d /tmp/zolsync-look.XXXXXX)
export WINEPREFIX=$top/build-windows/wineprefix-look WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
[[ -f $WINEPREFIX/system.reg ]] || { wine wineboot --init >/dev/null 2>&1; wineserver -w; }
rm -rf "$WINEPREFIX/drive_c/music"
mkdir -p "$WINEPREFIX/drive_c/music"
# Three MPEG-1 Layer III files at 128 kbit/s, made of frame headers and filler.
python3 - "$WINEPREFIX/drive_c/music" <<'PY'
import sys
for i in range(3):
    data = bytearray((j * 31 + i) & 0xFF for j in range(40000 + 9000 * i))
    data[0:4] = bytes([0xFF, 0xFB, 0x90, 0x64])
    open(f"{sys.argv[1]}/Track {i + 1}.mp3", "wb").write(data)
PY
"$top/build/cli/zolaria" card create "$work/watch.img" --size 8M >/dev/null
cat > "$work/drive.sh" <<EOS
set -eu
shot() { xwd -root -silent > "$work/shot.xwd"; python3 "$top/songmanager/win32/look/xwd2png.py" "$work/shot.xwd" "\$@"; }
click() { xdotool mousemove "\$1" "\$2" click 1; sleep "\${3:-0.5}"; }
cd "$top/build-windows/bin"
ZOLARIA_DOCK='emulator:Z:${work//\//\\}\\watch.img' ZOLARIA_HOME='Z:${work//\//\\}\\home' wine zolsync.exe &
pid=\$!
win=\$(xdotool search --sync --name '^Zolaria\$' | head -1)
# A blank card: the library asks whether to initialise it; Yes.
box=\$(xdotool search --sync --name Confirmation | head -1)
eval \$(xdotool getwindowgeometry --shell \$box)
click \$((X + 152)) \$((Y + 60)) 3
click 40 95 1          # (C:\\) opens
click 60 111 1         # music opens
click 130 127          # Track 1.mp3
click 273 98           # Send
click 130 143          # Track 2.mp3
click 500 312 0.3      # the character "ball"
click 520 423 0.3      # Select
click 273 98           # Send
click 273 190 5        # Update: the download dialog runs
click 130 159          # Track 3.mp3
click 273 98           # Send: waits for the next update
click 130 159
xdotool mousemove 330 440; sleep 1
eval \$(xdotool getwindowgeometry --shell \$win)
shot "$out" \$X \$Y \$WIDTH \$HEIGHT
wineserver -k || true
wait \$pid || true
EOS
xvfb-run -n 320 -s "-screen 0 1280x1024x24" bash "$work/drive.sh"
rm -rf "$work"
echo "real_input_run: $out"
