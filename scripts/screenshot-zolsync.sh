#!/usr/bin/env bash
# Remakes docs/images/zolsync.png (or FILE): the real zolsync under a virtual X display against
# the emulated watch with the demo's three songs (bash scripts/demo.sh makes them). As an owner
# would, through the X server's test extension (libXtst): a click on the home folder, the arrow
# keys that open it and its Music folder and pick the first MP3 file there, then a click on the
# watch's second song. Then what the screen shows where the window is.
#
#   bash scripts/screenshot-zolsync.sh [FILE]
#
# The folder tree holds a tidy demo home only (HOME is a folder with the demo songs in Music,
# ZOLSYNC_PROBE_TREE=home leaves the machine's mounted volumes out).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZOLARIA_BUILD_DIR:-$top/build}
out=$(realpath -m "${1:-$top/docs/images/zolsync.png}")
command -v xvfb-run >/dev/null || { echo "screenshot-zolsync.sh: xvfb-run is missing (package xvfb)" >&2; exit 2; }

bash "$top/scripts/demo.sh" >/dev/null
demo=$build/demo
owner=$demo/owner
rm -rf "$owner"
mkdir -p "$owner/Music"
cp "$top"/data/demo/*.mp3 "$owner/Music/"
rm -f "$out" "$out.request"

ZOLARIA_DOCK="emulator:$demo/watch-card.img" ZOLARIA_HOME=$demo/home HOME=$owner XDG_CONFIG_HOME=$owner/.config \
  XDG_CACHE_HOME=$owner/.cache QT_QPA_PLATFORM=xcb ZOLSYNC_PROBE_TIMES=1 ZOLSYNC_PROBE_GRAB=$out \
  ZOLSYNC_PROBE_TREE=home \
  xvfb-run -a -s "-screen 0 1024x768x24" /usr/bin/python3 - "$build/songmanager/window/zolsync" "$out" <<'EOF'
import ctypes, os, re, subprocess, sys, time

zolsync, out = sys.argv[1], sys.argv[2]
program = subprocess.Popen([zolsync], stdout=subprocess.PIPE, text=True)
rows, tree, want = {}, {}, None
for line in program.stdout:
    if m := re.match(r"zolsync probe: songs-shown \d+ (\d+)", line):
        want = int(m.group(1))
    if m := re.match(r"zolsync probe: row (\d+) (-?\d+) (-?\d+)", line):
        rows[int(m.group(1))] = (int(m.group(2)), int(m.group(3)))
    if m := re.match(r"zolsync probe: tree (-?\d+) (-?\d+) (.*)", line):
        tree[m.group(3).strip()] = (int(m.group(1)), int(m.group(2)))
    if want is not None and len(rows) == want and "(~)" in tree:
        break
if 2 not in rows or "(~)" not in tree:
    program.kill()
    sys.exit("screenshot-zolsync.sh: zolsync showed no second song or no home folder")

# A real click: the X server's test extension moves the pointer and presses its first button.
x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
if not display:
    program.kill()
    sys.exit("screenshot-zolsync.sh: no X display")
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte

def click(at):
    xtst.XTestFakeMotionEvent(display, -1, at[0], at[1], 0)
    x11.XFlush(display)
    time.sleep(0.2)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xtst.XTestFakeButtonEvent(display, 1, 0, 50)
    x11.XFlush(display)
    time.sleep(0.4)

def key(keysym):
    code = x11.XKeysymToKeycode(display, keysym)
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 30)
    x11.XFlush(display)
    time.sleep(0.3)

RIGHT, DOWN = 0xFF53, 0xFF54
click(tree["(~)"])
for k in (RIGHT, DOWN, RIGHT, DOWN):  # open home, to Music, open it, its first file
    key(k)
click(rows[2])
time.sleep(0.6)

open(out + ".request", "w").close()
for line in program.stdout:
    if line.startswith("zolsync probe: "):
        print(line.strip())
try:
    program.wait(timeout=20)
except subprocess.TimeoutExpired:
    program.kill()
os.remove(out + ".request")
sys.exit(0 if os.path.exists(out) else "screenshot-zolsync.sh: no picture")
EOF
echo "screenshot: $out"
