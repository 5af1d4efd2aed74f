#!/usr/bin/python3
"""Makes the demo's songs: short tunes of sine tones, encoded with lame, with ID3 version 1 tags.
Re-runnable; the demo reads the committed results. Needs lame (Debian package lame).
Run from anywhere: /usr/bin/python3 data/demo/make_demo_songs.py
"""
import math
import os
import struct
import subprocess
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 22050

# (file, title, tune as (frequency in Hz, seconds) notes)
SONGS = [
    ("morning-bell.mp3", "Morning Bell", [(523.25, 0.3), (659.25, 0.3), (783.99, 0.3), (1046.5, 0.6)]),
    ("wrist-waltz.mp3", "Wrist Waltz", [(392.0, 0.4), (493.88, 0.2), (587.33, 0.2), (392.0, 0.4), (493.88, 0.2),
                                        (587.33, 0.2)]),
    ("dock-blues.mp3", "Dock Blues", [(220.0, 0.3), (261.63, 0.3), (293.66, 0.3), (311.13, 0.2), (329.63, 0.5)]),
]


def write_wav(path, notes):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        data = bytearray()
        for frequency, seconds in notes:
            frames = int(RATE * seconds)
            for i in range(frames):
                fade = min(1.0, i / 400, (frames - i) / 400)
                data += struct.pack("<h", int(12000 * fade * math.sin(2 * math.pi * frequency * i / RATE)))
        w.writeframes(bytes(data))


def main():
    for name, title, notes in SONGS:
        with tempfile.TemporaryDirectory() as tmp:
            wav = os.path.join(tmp, "in.wav")
            write_wav(wav, notes)
            # MPEG-2 at 22.05 kHz, 32 kbit/s: a few KB a song, and a low-sampling song on the card.
            subprocess.run(["lame", "--quiet", "--cbr", "-b", "32", "-m", "m", "--resample", "22.05", "--id3v1-only",
                            "--tt", title, "--ta", "Zolaria Demo", "--tl", "Tones", "--ty", "2026", wav,
                            os.path.join(HERE, name)], check=True)


if __name__ == "__main__":
    main()
