#!/bin/bash
# Start-up of zolsync.exe under Wine beside the Linux zolsync, over the same blank emulated watch,
# on a virtual display of its own (321): from the launch to the window with the title "Zolaria",
# each program's own first-paint figure, and the resident size 3 s after the window came.
#   songmanager/win32/bench/startup_beside_linux.sh [RUNS]   (default 5)
# Needs both rows built (bash scripts/build.sh; scripts/build-windows.sh build-windows). The wine
# server is kept up through the runs, so the figures are the program's, not the server's start.
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
runs=${1:-5}
work=$(mktemp -d /tmp/zolsync-start.XXXXXX)
"$top/build/cli/zolaria" card create "$work/watch.img" --size 8M >/dev/null
cat > "$work/measure.sh" <<EOS
set -u
export WINEPREFIX=$top/build-windows/wineprefix-bench WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
[[ -f \$WINEPREFIX/system.reg ]] || { wine wineboot --init >/dev/null 2>&1; wineserver -w; }
wineserver -p
one() {
  local label=\$1; shift
  rm -rf "$work/home"; mkdir -p "$work/home"
  local t0=\$(date +%s%N)
  python3 -c 'import os, sys, time; print("start", time.monotonic_ns(), flush=True); os.execvp(sys.argv[1], sys.argv[1:])' "\$@" > "$work/out" 2>&1 &
  local pid=\$!
  until xdotool search --name '^Zolaria\$' > /dev/null 2>&1; do sleep 0.01; done
  local t1=\$(date +%s%N)
  sleep 3
  local kb=\$(awk '/VmRSS/ {print \$2}' /proc/\$pid/status)
  local paint=\$(python3 -c '
import re, sys
t = open(sys.argv[1]).read()
s = re.search(r"start (\\d+)", t); q = re.search(r"first-paint (\\d+)", t); w = re.search(r"first paint (\\d+) ms", t)
print(f"{(int(q.group(1)) - int(s.group(1))) / 1e6:.0f} ms after exec" if q else f"{w.group(1)} ms after the process was made" if w else "-")' "$work/out")
  echo "\$label window_ms=\$(( (t1 - t0) / 1000000 )) rss_kb=\$kb first_paint='\$paint'"
  kill \$pid 2>/dev/null; wait \$pid 2>/dev/null
  sleep 0.5
}
for i in \$(seq $runs); do
  ZOLARIA_HOME="$work/home" ZOLARIA_DOCK="emulator:$work/watch.img" ZOLSYNC_PROBE_TIMES=1 QT_QPA_PLATFORM=xcb \\
    one linux "$top/build/songmanager/window/zolsync"
  ZOLARIA_HOME='Z:${work//\//\\}\\home' ZOLARIA_DOCK='emulator:Z:${work//\//\\}\\watch.img' ZOLSYNC_REPORT_START=1 \\
    one wine wine "$top/build-windows/bin/zolsync.exe"
done
wineserver -k
EOS
xvfb-run -n 321 -s "-screen 0 1280x1024x24" bash "$work/measure.sh" 2>&1 | grep -E '^(linux|wine) '
rm -rf "$work"
