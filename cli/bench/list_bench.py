#!/usr/bin/python3
"""zolaria list on a card with 64 songs: wall time and peak memory of the program.

Makes a 32 MiB card image for the emulated dock in a temporary folder (its own ZOLARIA_HOME),
formats it and downloads 64 copies of a demo song, then runs "zolaria list" a few times.
Each run is timed on both transports; the figure beside the wall time is what is left above the
emulated dock's connect delay (the wait a list cannot avoid), so threads that linger while they
stop show there.
Run from anywhere: /usr/bin/python3 cli/bench/list_bench.py [BUILD_DIR] [--runs N]
"""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
CONNECT_DELAY_MS = 200  # the emulated dock's default


def main():
    args = [a for a in sys.argv[1:]]
    runs = 5
    if "--runs" in args:
        at = args.index("--runs")
        runs = int(args[at + 1])
        del args[at:at + 2]
    build = args[0] if args else os.path.join(TOP, "build")
    zolaria = os.path.join(build, "cli", "zolaria")
    song = os.path.join(TOP, "data", "demo", "morning-bell.mp3")
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, ZOLARIA_HOME=os.path.join(work, "home"))
        env.pop("ZOLARIA_DOCK", None)
        image = os.path.join(work, "card.img")
        dock = ["--dock", "emulator:" + image + ",speed=instant"]
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, check=True)
        subprocess.run([zolaria, "card", "create", image, "--size", "32M"], **quiet)
        subprocess.run([zolaria, *dock, "--yes", "format"], **quiet)
        subprocess.run([zolaria, *dock, "add", *([song] * 64)], **quiet)
        out_path = os.path.join(work, "list.txt")
        for transport in ("zolpipe", "zoldock"):
            walls, peaks = [], []
            for _ in range(runs):
                with open(out_path, "wb") as out:
                    started = time.monotonic()
                    child = subprocess.Popen([zolaria, *dock, "--transport", transport, "list"], stdout=out,
                                             stderr=subprocess.DEVNULL, env=env)
                    _, status, usage = os.wait4(child.pid, 0)
                    walls.append(time.monotonic() - started)
                if status != 0:
                    sys.exit("zolaria list failed")
                peaks.append(usage.ru_maxrss)
            with open(out_path) as f:
                songs = sum(1 for line in f if line[:3].strip().isdigit())
            best = min(walls) * 1000
            print(f"zolaria list over {transport}, {songs} songs: wall time best {best:.0f} ms "
                  f"({best - CONNECT_DELAY_MS:.0f} ms above the {CONNECT_DELAY_MS} ms connect delay), "
                  f"median {sorted(walls)[len(walls) // 2] * 1000:.0f} ms over {runs} runs; "
                  f"peak memory (max RSS) {max(peaks) / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
