# shellcheck shell=bash
# The card library's Win32 download dialog in a real download under Wine, driven by real input
# (run by scripts/wine-gui.sh, which gives it the gui_* helpers, its X server and Wine prefix):
# the host downloads a short song, whose dialog ends by itself with the song on the watch; then a
# long one, whose dialog shows the song and the bar moving, is photographed mid-download and
# ended by a click on its Cancel button; that song is then on the host's list but not on the
# watch, and the card holds the first song only.
#   wine-gui.sh download_dialog_test.sh HOST.exe ZOLARIA.exe SONG.mp3 WORK_DIR
host=$1 zolaria=$2 song=$3 work=$4
caption='Downloading song data file to the watch.'
fail() { echo "FAIL: $*" >&2; exit 1; }
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

rm -rf "$work"
mkdir -p "$work/home"
export ZOLARIA_HOME=$work/home ZOLPIPE_LOG_DIR=$work
# The long song: the short one's MPEG frames over and over (CBR frames stand alone), about 8 MB,
# some seconds at the emulated dock's full-speed USB; in the prefix's C:\Music, as an owner's
# song lies, which is the name the dialog shows (and the picture).
music=$WINEPREFIX/drive_c/Music
mkdir -p "$music"
long_song='C:\Music\dock-blues-long.mp3'
/usr/bin/python3 - "$song" "$music/dock-blues-long.mp3" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
tag = data[-128:] if data[-128:-125] == b"TAG" else b""
open(sys.argv[2], "wb").write(data[:len(data) - len(tag)] * 1200 + tag)
EOF
image=$(windows_path "$work/watch.img")
wine "$zolaria" card create "$image" --size 16M >/dev/null
wine "$zolaria" --dock "emulator:$image" --yes format >/dev/null
export ZOLARIA_DOCK="emulator:$image,speed=full"

# A short download: the dialog comes and goes by itself.
gui_start "$host" "$(windows_path "$song")"
gui_wait_window 'Zolaria download host' >/dev/null
gui_wait_exit 120 || { cat "$GUI_OUTPUT" >&2; fail "the host failed on the short song"; }
grep -q '^song 1: on the watch' "$GUI_OUTPUT" || { cat "$GUI_OUTPUT" >&2; fail "the short song is not on the watch"; }

# The long one, cancelled half way by a click.
gui_start "$host" "$long_song"
gui_wait_window 'Zolaria download host' >/dev/null
dialog=$(gui_wait_window "$caption" 60)
for ((i = 0; i < 200; i++)); do
  gui_controls "$caption" | grep -Fq $'\t2/2... '"$long_song"$'\t' && break
  sleep 0.1
done
gui_controls "$caption" >"$work/controls.txt" || fail "the dialog went before it could be looked at"
# The list's second song, after the one already on the watch.
grep -Fq $'\t2/2... '"$long_song"$'\t' "$work/controls.txt" ||
  { cat "$work/controls.txt" >&2; fail "the dialog does not name the long song as song 2 of 2"; }
# Some of the bar filled before the picture.
sleep 2
gui_screenshot "$work/download-dialog.png" "$dialog"
gui_click_control "$caption" Cancel
gui_gone "$dialog" 30 || fail "Cancel did not end the download dialog"
gui_wait_exit 120 || { cat "$GUI_OUTPUT" >&2; fail "the host failed on the long song"; }
cat "$GUI_OUTPUT"
grep -q '^song 1: on the watch' "$GUI_OUTPUT" || fail "the first song is no longer on the watch"
grep -q '^song 2: not on the watch' "$GUI_OUTPUT" || fail "the cancelled song is on the watch"

# The card as the command line reads it: the first song only.
unset ZOLARIA_DOCK
listing=$(wine "$zolaria" --dock "emulator:$image" list 2>&1 | tr -d '\r')
echo "$listing"
songs=$(grep -Ec '^ +[0-9]+  ' <<<"$listing" || true)
if [[ $songs != 1 ]] || ! grep -Eq '^ +1  Dock Blues ' <<<"$listing"; then
  fail "the card holds $songs songs, not the first one alone"
fi
echo "the download dialog downloaded, was photographed mid-download ($work/download-dialog.png) and cancelled by a click"
