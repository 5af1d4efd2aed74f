#!/usr/bin/env bash
# An owner's music library of today, made with ffmpeg and lame in the folder given: FLAC, Ogg
# Vorbis, Opus, M4A/AAC and WAV files with their tags, MP3 files with only an ID3v2 tag (2.3 in
# Latin-1 and UTF-16, 2.4 in UTF-8), VBR files with a Xing and a VBRI header, a 192 kbit/s MP3 and
# a playlist. Each file's decoded length in samples is written beside it (NAME.samples), as a
# full decode gives it. A folder already there is left as it is.
set -euo pipefail
out=$1
[ -d "$out" ] && exit 0
part="$out.part.$$"
mkdir -p "$part"
cd "$part"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
ff -f lavfi -i "sine=frequency=440:duration=6:sample_rate=44100" -f lavfi -i "sine=frequency=660:duration=6:sample_rate=44100" \
   -filter_complex amerge=inputs=2 -ac 2 tone.wav
meta=(-metadata "artist=Émile Zoë" -metadata "album=Library Test" -metadata date=2019 -metadata track=3 -metadata genre=Jazz)
ff -i tone.wav "${meta[@]}" -metadata "title=Flac Łódź" song-flac.flac
ff -i tone.wav -c:a libvorbis "${meta[@]}" -metadata "title=Ogg Vorbis Song" song-ogg.ogg
ff -i tone.wav -c:a libopus "${meta[@]}" -metadata "title=Opus Song" song-opus.opus
ff -i tone.wav -c:a aac "${meta[@]}" -metadata "title=M4A Song" song-m4a.m4a
ff -i tone.wav -ar 48000 "${meta[@]}" -metadata "title=Wave Song" song-wav.wav
# ID3v2 only, in each text encoding ffmpeg writes: 2.3 Latin-1 (plain text), 2.3 UTF-16, 2.4 UTF-8.
ff -i tone.wav -c:a libmp3lame -b:a 128k -id3v2_version 3 -write_id3v1 0 -metadata "title=Plain Latin" \
   -metadata "artist=Plain Artist" song-v23-latin1.mp3
ff -i tone.wav -c:a libmp3lame -b:a 128k -id3v2_version 3 -write_id3v1 0 -metadata "title=Чайковский “Live”" \
   -metadata "artist=Dvořák" -metadata "album=Ωmega" song-v23-utf16.mp3
ff -i tone.wav -c:a libmp3lame -b:a 128k -id3v2_version 4 -write_id3v1 0 -metadata "title=Ünïcode Ōne" \
   -metadata "artist=Smørrebrød" -metadata genre=Rock song-v24-utf8.mp3
# VBR: lame's Xing header; the same frames with a VBRI header in the first frame's place.
lame --quiet -V 4 --noreplaygain tone.wav song-vbr-xing.mp3
# lame puts the Xing header of a 44.1 kHz stereo file 36 bytes in: its frame and byte counts
# follow "Xing" and the flags. Fraunhofer's VBRI header stands 32 bytes after the frame header.
cp song-vbr-xing.mp3 song-vbr-vbri.mp3
[ "$(dd if=song-vbr-xing.mp3 bs=1 skip=36 count=4 2>/dev/null)" = Xing ]
counts=$(od -An -tx1 -j44 -N8 song-vbr-xing.mp3 | tr -d ' \n')
frames=${counts:0:8} size=${counts:8:8}
dd if=/dev/zero of=song-vbr-vbri.mp3 bs=1 seek=36 count=160 conv=notrunc 2>/dev/null
# Hex digits as printf escapes: the bytes themselves would lose their NULs in $(...).
hex() { for ((i = 0; i < ${#1}; i += 2)); do printf '\\x%s' "${1:i:2}"; done; }
printf "VBRI\x00\x01\x02\x40\x00\x4b$(hex "$size")$(hex "$frames")" |
  dd of=song-vbr-vbri.mp3 bs=1 seek=36 conv=notrunc 2>/dev/null
lame --quiet -b 192 --tt "Too Loud" --ta "Band" tone.wav song-192.mp3
for f in song-*; do
  ffmpeg -nostdin -v error -i "$f" -f s16le -ac 1 - | wc -c | awk '{ print $1 / 2 }' > "$f.samples"
done
printf '#EXTM3U\n#EXTINF:6,Emile - Flac\nsong-flac.flac\n\n# a comment\nnot-there.mp3\n%s\n' "$out/song-v24-utf8.mp3" > list.m3u
printf '[playlist]\nFile2=song-ogg.ogg\nFile1=song-v23-utf16.mp3\nTitle1=x\nNumberOfEntries=2\n' > list.pls
rm tone.wav
cd ..
# Tests make it side by side: the first whole folder stays.
mv -T "$part" "$out" 2>/dev/null || rm -rf "$part"
