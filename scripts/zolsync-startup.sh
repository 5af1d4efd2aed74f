#!/usr/bin/env bash
# zolsync's start-up, measured on the real program under a virtual X display against the
# emulated watch with the three demo songs on it: the time from exec to the main window's first
# painted frame and to the watch's songs painted in it, and the peak memory of the whole run
# (maximum resident set size, /usr/bin/time -v), over RUNS runs (default 5, after one run that
# warms the caches and is not counted). Prints every run and the median beside the goals:
# 0.5 s to the first paint, 60 MB peak.
#
#   bash scripts/zolsync-startup.sh [RUNS]
#
# Needs a build (bash scripts/build.sh), xvfb-run and /usr/bin/time. The run has a home, a
# configuration and a record file of its own, so the owner's files are never touched. Exits 1
# when a run failed, not when a goal is missed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZOLARIA_BUILD_DIR:-$top/build}
runs=${1:-5}
zolsync=$build/songmanager/window/zolsync
zolaria=$build/cli/zolaria
for tool in "$zolsync" "$zolaria" /usr/bin/time; do
  [[ -x $tool ]] || { echo "zolsync-startup.sh: $tool is missing (bash scripts/build.sh)" >&2; exit 2; }
done
command -v xvfb-run >/dev/null || { echo "zolsync-startup.sh: xvfb-run is missing (package xvfb)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/music"
export HOME=$work/home ZOLARIA_HOME=$work/home/zolaria XDG_CONFIG_HOME=$work/home/.config \
  XDG_CACHE_HOME=$work/home/.cache XDG_DATA_HOME=$work/home/.local/share
# The home moves the program folder too: the sources' data (characters, genre list) is it.
mkdir -p "$ZOLARIA_HOME"
ln -s "$top/data" "$ZOLARIA_HOME/program"
image=$work/watch-card.img
# The command line's own words only when it fails.
quiet() { local out; out=$("$@" 2>&1) || { echo "$out" >&2; exit 1; }; }
quiet "$zolaria" card create "$image" --size 32M
quiet "$zolaria" --dock "emulator:$image" --yes format
quiet "$zolaria" --dock "emulator:$image" add "$top"/data/demo/*.mp3 --character "$top/data/chardata/walker.chr"
cp "$top"/data/demo/*.mp3 "$work/home/music/"

echo "zolsync start-up: $runs runs (and one not counted) under Xvfb, emulated watch with 3 songs"
ZOLARIA_DOCK="emulator:$image" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1024x768x24" /usr/bin/python3 - "$zolsync" "$runs" <<'EOF'
import os, re, statistics, subprocess, sys, time

zolsync, runs = sys.argv[1], int(sys.argv[2])
env = dict(os.environ, ZOLSYNC_PROBE_TIMES="1", ZOLSYNC_PROBE_QUIT="songs")
rows = []
for run in range(runs + 1):
    start = time.monotonic_ns()  # the clock the program prints, CLOCK_MONOTONIC
    try:
        done = subprocess.run(["/usr/bin/time", "-v", zolsync], env=env, capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        sys.exit(f"run {run}: zolsync did not show the songs within 60 s")
    moments = dict((m[0], int(m[1])) for m in re.findall(r"^zolsync probe: (\S+) (\d+)", done.stdout, re.M))
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    if done.returncode != 0 or "first-paint" not in moments or "songs-shown" not in moments or not rss:
        sys.exit(f"run {run} failed (status {done.returncode}):\n{done.stdout}{done.stderr}")
    row = ((moments["first-paint"] - start) / 1e9, (moments["songs-shown"] - start) / 1e9, int(rss.group(1)) / 1024)
    label = "warm-up" if run == 0 else f"run {run}"
    print(f"  {label:8} first paint {row[0]:.3f} s   songs shown {row[1]:.3f} s   peak {row[2]:.1f} MiB")
    if run > 0:
        rows.append(row)

paint, songs, peak = (statistics.median(r[i] for r in rows) for i in range(3))
print(f"median   first paint {paint:.3f} s (goal 0.5 s: {'met' if paint <= 0.5 else 'MISSED'})")
print(f"         songs shown {songs:.3f} s")
print(f"         peak memory {peak:.1f} MiB = {peak * 1.048576:.1f} MB (goal 60 MB: {'met' if peak * 1.048576 <= 60 else 'MISSED'})")
EOF
