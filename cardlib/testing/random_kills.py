#!/usr/bin/env python3
"""Random kills of zolaria at full speed: an add, a delete, a move or a character change on the
emulated dock, ended at a random moment by SIGKILL, SIGTERM or SIGHUP, then the card image and
the record file read back and the next identity check run.

    random_kills.py --zolaria build/cli/zolaria [--runs N] [--seed S]

A run is consistent when the next check passes and the card's directory is the one the record
file describes; explained when the check refuses with its message (100 or 110). A defect is a
check that passes over a directory the record file does not describe, an entry of the header's
song count outside the song data area, a refusal without a message, or a command still running.
Prints one line of figures and exits 1 when there was a defect.
"""
import argparse
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

CARD_SIZE = 4 * 1024 * 1024
DATA = 0x4200
MSG_110 = "The PC data and MMC data are different."
MSG_100 = "Cannot verify the ID of the MMC."


def card_directory(image):
    with open(image, "rb") as f:
        head = f.read(DATA)
    count = head[4]
    entries = [struct.unpack_from("<II", head, 0x200 + 128 * k) for k in range(min(count, 64))]
    animation = [head[0x2200 + 128 * k:0x2200 + 128 * (k + 1)] for k in range(min(count, 64))]
    return head[72:88], count, entries, animation


def record_file(path):
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<I", data, 40)[0]
    starts = list(struct.unpack_from("<64I", data, 44))[:count]
    base = 336 + 732 * count
    animation = [data[base + 128 * k:base + 128 * (k + 1)] for k in range(count)]
    return data[24:40], count, starts, animation, len(data) == 336 + 860 * count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zolaria", required=True)
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    rng = random.Random(args.seed)
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    demo = [os.path.join(top, "data/demo", n) for n in ("morning-bell.mp3", "dock-blues.mp3", "wrist-waltz.mp3")]
    walker = os.path.join(top, "data/chardata/walker.chr")

    work = tempfile.mkdtemp(prefix="zolaria-kills-")
    image = os.path.join(work, "card.img")
    env = dict(os.environ, ZOLARIA_HOME=os.path.join(work, "home"))
    env.pop("ZOLARIA_DOCK", None)
    record = os.path.join(work, "home", "data", "kavrodat0.id")

    def zolaria(words, speed="instant"):
        dock = "emulator:" + image + ("" if speed == "full" else ",speed=instant,connect_delay=0")
        return subprocess.run([args.zolaria, "--dock", dock] + words, env=env, capture_output=True, text=True)

    def fresh_card():
        zolaria(["--yes", "format"])
        zolaria(["add"] + demo + demo[:2])

    if zolaria(["card", "create", image, "--size", "4M"]).returncode != 0:
        sys.exit("cannot create the card image")
    fresh_card()

    counts = {"consistent": 0, "explained": 0, "defects": 0}
    signals = [signal.SIGKILL, signal.SIGTERM, signal.SIGHUP]
    for run in range(args.runs):
        songs = record_file(record)[1] if os.path.exists(record) else 0
        if songs < 3:
            fresh_card()
            songs = record_file(record)[1]
        op = rng.choice(["add", "delete", "move", "character"])
        words = {"add": ["add", rng.choice(demo)],
                 "delete": ["delete", str(rng.randint(1, songs))],
                 "move": ["move", "1", str(songs)],
                 "character": ["character", str(rng.randint(1, songs)), rng.choice([walker, "none"])]}[op]
        sig = rng.choice(signals)
        dock = "emulator:" + image
        child = subprocess.Popen([args.zolaria, "--dock", dock] + words, env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The connection takes 200 ms; the writes follow within about 100 ms at full speed.
        time.sleep(rng.uniform(0.15, 0.45))
        child.send_signal(sig)
        try:
            child.wait(timeout=60)
        except subprocess.TimeoutExpired:
            child.kill()
            counts["defects"] += 1
            print(f"run {run}: {op} still running 60 s after signal {sig}", file=sys.stderr)
            continue

        problems = []
        gen_card, count, entries, card_animation = card_directory(image)
        for k, (start, length) in enumerate(entries):
            if start < DATA or length == 0 or start + length > CARD_SIZE:
                problems.append(f"the watch finds entry {k + 1} at {start:#x}, {length} bytes")
        check = zolaria(["--no", "list", "--json"])
        if check.returncode == 0:
            gen_file, n, starts, file_animation, whole = record_file(record)
            if not whole:
                problems.append("record file half written")
            if gen_file != gen_card or n != count or starts != [e[0] for e in entries] or \
                    file_animation != card_animation:
                problems.append(f"check passed: card counts {count} songs at {[e[0] for e in entries]}, "
                                f"the record file {n} at {starts}")
        elif MSG_110 in check.stderr or MSG_100 in check.stderr:
            if not problems:
                counts["explained"] += 1
            fresh_card()
        else:
            problems.append("check refused without its message: " + check.stderr.strip()[:200])
        if problems:
            counts["defects"] += 1
            print(f"run {run}: {op} {words[1:]} signal {sig}: " + "; ".join(problems), file=sys.stderr)
        elif check.returncode == 0:
            counts["consistent"] += 1

    shutil.rmtree(work, ignore_errors=True)
    print(f"random kills (seed {args.seed}): {args.runs} runs, {counts['consistent']} consistent, "
          f"{counts['explained']} explained by a message, {counts['defects']} defects")
    sys.exit(1 if counts["defects"] else 0)


if __name__ == "__main__":
    main()
