#!/usr/bin/env python3
"""Two programs on one watch at once: pairs of zolaria commands (add||add, add||delete,
delete||move) started together at full speed on one emulated dock's card image, a random moment
apart, and zolsync holding the watch while zolaria adds.

    concurrency_pairs.py --zolaria build/cli/zolaria --zolsync build/songmanager/window/zolsync [--runs N]

After each run the card's directory, the record file and the next check are compared. A defect
is a command that ended with 0 whose change is not on the watch, a command refused without a
message naming the program that holds the watch, a refused command whose change is there anyway,
a passing check over a directory the record file does not describe, or an entry outside the
song data area. Prints one line per pair and exits 1 when there was a defect.
"""
import argparse
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

DATA = 0x4200


def directory(image, record):
    with open(image, "rb") as f:
        head = f.read(DATA)
    count = head[4]
    starts = [struct.unpack_from("<I", head, 0x200 + 128 * k)[0] for k in range(count)]
    with open(record, "rb") as f:
        data = f.read()
    n = struct.unpack_from("<I", data, 40)[0]
    return head[72:88] == data[24:40], count == n and starts == list(struct.unpack_from("<64I", data, 44))[:n], starts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zolaria", required=True)
    parser.add_argument("--zolsync")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    rng = random.Random(args.seed)
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    demo = os.path.join(top, "data/demo/morning-bell.mp3")
    work = tempfile.mkdtemp(prefix="zolaria-pairs-")
    image = os.path.join(work, "card.img")
    home = os.path.join(work, "home")
    record = os.path.join(home, "data", "kavrodat0.id")
    env = dict(os.environ, ZOLARIA_HOME=home)
    env.pop("ZOLARIA_DOCK", None)
    songs = []
    for name in ("s1", "s2", "s3", "a1", "b1"):
        path = os.path.join(work, name + ".mp3")
        shutil.copy(demo, path)
        songs.append(path)
    s1, s2, s3, a1, b1 = songs

    def instant(words):
        return subprocess.run([args.zolaria, "--dock", "emulator:" + image + ",speed=instant,connect_delay=0"] + words,
                              env=env, capture_output=True, text=True)

    def listed():
        run = instant(["--no", "list", "--json"])
        if run.returncode != 0:
            return None, run.stderr
        return [s["source"] for s in json.loads(run.stdout)["songs"]], ""

    subprocess.run([args.zolaria, "card", "create", image, "--size", "4M"], env=env, capture_output=True)

    def start(words):
        return subprocess.Popen([args.zolaria, "--dock", "emulator:" + image] + words, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def fresh():
        instant(["--yes", "format"])
        instant(["add", s1, s2, s3])

    pairs = {
        "add||add": (["add", a1], ["add", b1]),
        "add||delete": (["add", a1], ["delete", "1"]),
        "delete||move": (["delete", "1"], ["move", "2", "3"]),
    }
    total_defects = 0
    for name, (first, second) in pairs.items():
        defects, refused = 0, 0
        for run in range(args.runs):
            fresh()
            before, _ = listed()
            a = start(first)
            time.sleep(rng.uniform(0, 0.8))  # sometimes the first has ended before the second starts
            b = start(second)
            outs = [(words, p.wait(timeout=120), p.communicate()[1]) for words, p in ((first, a), (second, b))]
            after, why = listed()
            problems = []
            if after is None:
                problems.append("the check refused: " + why.strip()[:200])
            else:
                same_id, same, starts = directory(image, record)
                if not same:
                    problems.append("the check passed over a directory the record file does not describe")
                if any(s < DATA for s in starts):
                    problems.append("an entry outside the song data area")
                for words, status, err in outs:
                    if status != 0:
                        if "the watch is in use by zolaria, process" not in err:
                            problems.append(f"{words} ended {status} without naming the holder: {err.strip()[:160]}")
                        refused += 1
                    if words[0] == "add":
                        if (status == 0) != (words[1] in after):
                            problems.append(f"{words} ended {status} but its song is {'' if words[1] in after else 'not '}listed")
                    if words[0] == "delete":
                        if (status == 0) == (before[0] in after):
                            problems.append(f"{words} ended {status} but the first song is {'' if before[0] in after else 'not '}listed")
            if problems:
                defects += 1
                print(f"{name} run {run}: " + "; ".join(problems), file=sys.stderr)
        print(f"{name}: {args.runs} runs, {refused} commands refused naming the holder, {defects} defects")
        total_defects += defects

    if args.zolsync:
        defects = 0
        for run in range(max(1, args.runs // 4)):
            fresh()
            before, _ = listed()
            zenv = dict(env, ZOLARIA_DOCK="emulator:" + image, QT_QPA_PLATFORM="offscreen")
            sync = subprocess.Popen([args.zolsync], env=zenv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            lock = image + ".lock"
            until = time.time() + 20
            while time.time() < until and not (os.path.exists(lock) and "zolsync" in open(lock).read()):
                time.sleep(0.02)
            time.sleep(rng.uniform(0, 0.5))
            add = subprocess.run([args.zolaria, "--dock", "emulator:" + image, "add", a1], env=env,
                                 capture_output=True, text=True)
            sync.send_signal(signal.SIGTERM)
            sync.wait(timeout=30)
            after, why = listed()
            problems = []
            if add.returncode == 0:
                problems.append("add ended 0 while zolsync held the watch")
            elif f"the watch is in use by zolsync, process {sync.pid}" not in add.stderr:
                problems.append("add refused without naming zolsync: " + add.stderr.strip()[:200])
            if after is None:
                problems.append("the check refused: " + why.strip()[:200])
            elif after != before:
                problems.append(f"the list changed: {before} -> {after}")
            if problems:
                defects += 1
                print(f"zolsync||add run {run}: " + "; ".join(problems), file=sys.stderr)
        print(f"zolsync||add: {max(1, args.runs // 4)} runs, {defects} defects")
        total_defects += defects
    shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if total_defects else 0)


if __name__ == "__main__":
    main()
