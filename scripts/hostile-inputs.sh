#!/usr/bin/env bash
# Feeds every outside-input path of the programs the kinds of input a careless or hostile user
# gives them (missing, folder, FIFO without a writer, devices, links, empty, just too large,
# huge sparse, unreadable, names with a line break or with bytes that are not UTF-8) and prints
# one row per run: program/input, kind, exit status, outcome, time, peak memory, message.
# Each run has 10 seconds and 1 GiB of address space; a run that takes longer or dies is a fault.
#
#   bash scripts/hostile-inputs.sh [BUILD_DIR]      (default build/)
#
# HOSTILE_MEMORY_LIMIT (bytes of address space, default 1 GiB) can be raised to "unlimited" for a
# sanitizer build, whose shadow memory alone is far larger; a sanitizer's report counts as CRASH.
#
# Outcome: ok (refused by name, or worked where it should), and the faults HANG, CRASH,
# SUCCESS? (a failure reported as success), NONAME (the message does not name the file),
# CHANGED (data that must stay was changed), FAILED (a good input refused).
# Ends with 1 when any row is a fault.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
zolaria=$build/cli/zolaria
zolremove=$build/remover/zolremove
for program in "$zolaria" "$zolremove"; do
  [[ -x $program ]] || { echo "no $program: build first (bash scripts/build.sh)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/zolaria-hostile.XXXXXX)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
export ZOLARIA_HOME=$work/home
export ZOLPIPE_LOG_DIR=$work/log
mkdir -p "$ZOLARIA_HOME" "$ZOLPIPE_LOG_DIR"
unset ZOLARIA_DOCK

memory_limit=${HOSTILE_MEMORY_LIMIT:-$((1 << 30))}
faults=0
rows=0
NL=$'\n'
BAD=$'\xff\xfe'
as_root=$([[ $(id -u) == 0 ]] && echo yes || echo no)

printf '%-34s %-22s %4s %-8s %7s %8s  %s\n' "program / input" "kind" "exit" "outcome" "seconds" "peak KiB" "message"

# run LABEL KIND EXPECT NAME -- COMMAND...
#   EXPECT: fail (must end non-zero with a message naming NAME), ok (must end with 0), any.
#   NAME: the text the message must hold (empty: no check).
# A check of data that must stay the same is done by the caller through SAME_BEFORE/SAME_AFTER.
run() {
  local label=$1 kind=$2 expect=$3 name=$4
  shift 5
  local out=$work/out.txt stats=$work/stats.txt
  : >"$stats"
  if [[ -n ${TTY_ANSWERS:-} ]]; then
    # A program that asks only at a terminal gets one, and these answers typed into it.
    local inner
    inner=$(printf '%q ' /usr/bin/time -f '%e %M' -o "$stats" "$@")
    (cd "$work/cwd" && { printf '%s' "$TTY_ANSWERS"; sleep 0.5; } |
       timeout -k 2 10 prlimit --as="$memory_limit" -- script -qec "$inner" /dev/null >"$out" 2>&1)
  else
    (cd "$work/cwd" && timeout -k 2 10 prlimit --as="$memory_limit" -- /usr/bin/time -f '%e %M' -o "$stats" "$@" \
       </dev/null >"$out" 2>&1)
  fi
  local rc=$?
  local seconds=- peak=-
  if [[ -s $stats ]]; then
    read -r seconds peak < <(tail -n 1 "$stats")
  fi
  # The message: the program's first error line, else its first line, control bytes shown as ?
  # so the table stays one row per run.
  local message
  message=$(LC_ALL=C grep -aE '^(zolaria [a-z ]+|zolremove): |\[error\]' "$out" | head -n 1)
  [[ -n $message ]] || message=$(LC_ALL=C grep -aE 'Uninstaller (SUCCESS|FAILURE)' "$out" | head -n 1)
  [[ -n $message ]] || message=$(head -n 1 "$out")
  message=$(printf '%s' "$message" | LC_ALL=C tr '\r\t' '  ' | LC_ALL=C sed 's/[^[:print:]]/?/g; s/  */ /g' | cut -c1-160)
  local outcome=ok
  if (( rc == 124 || rc == 137 )); then outcome=HANG
  elif (( rc > 128 )) || grep -qE 'AddressSanitizer|runtime error|terminate called|Segmentation|Aborted|std::bad_alloc' "$out"; then outcome=CRASH
  elif [[ $expect == fail && $rc == 0 ]]; then outcome=SUCCESS?
  elif [[ $expect == ok && $rc != 0 ]]; then outcome=FAILED
  elif [[ $expect == fail && -n $name ]] && ! grep -qF -- "$name" "$out"; then outcome=NONAME
  fi
  if [[ -n ${SAME_BEFORE:-} ]] && [[ $(eval "$SAME_AFTER") != "$SAME_BEFORE" ]]; then outcome=CHANGED; fi
  [[ $outcome == ok ]] || faults=$((faults + 1))
  rows=$((rows + 1))
  printf '%-34s %-22s %4s %-8s %7s %8s  %s\n' "$label" "$kind" "$rc" "$outcome" "$seconds" "$peak" "$message"
}

# A fresh folder for each run, holding whatever the run's input needs.
fresh() {
  chmod -R u+rwx "$work/case" 2>/dev/null
  rm -rf "$work/case" "$work/cwd"
  mkdir -p "$work/case" "$work/cwd"
  cd "$work/case" || exit 2
}

# What the case folder holds, without opening anything but regular files.
case_sum() {
  { find "$work/case" -printf '%p %y %s %l\n'; find "$work/case" -type f -size -16M -exec md5sum {} +; } 2>/dev/null | sort | md5sum
}

good_image() {  # good_image PATH: a blank 1 MiB card image and its card file
  "$zolaria" card create "$1" --size 1M >/dev/null 2>&1 || { echo "cannot make a card image at $1" >&2; exit 2; }
}

# make_kind KIND PATH LIMIT [GOOD-FILE]: puts a thing of the kind at PATH. LIMIT is the most bytes
# the input can hold (for "just over" and sparse files); GOOD-FILE a good input for the link
# and name kinds. Echoes the path to give the program (names with odd bytes change it).
make_kind() {
  local kind=$1 path=$2 limit=$3 good=${4:-}
  case $kind in
    missing) ;;
    folder) mkdir -p "$path" ;;
    fifo) mkfifo "$path" ;;
    dev-zero) ln -s /dev/zero "$path" ;;
    dev-full) ln -s /dev/full "$path" ;;
    link-file) cp -a "$good" "$work/case/target.file"; ln -s "$work/case/target.file" "$path" ;;
    link-folder) mkdir -p "$work/case/target.dir"; ln -s "$work/case/target.dir" "$path" ;;
    link-dangling) ln -s "$work/case/nowhere" "$path" ;;
    empty) : >"$path" ;;
    over-limit) truncate -s $((limit + 1)) "$path" ;;
    sparse-1T) truncate -s 1T "$path" ;;
    unreadable) cp "$good" "$path" 2>/dev/null || : >"$path"; chmod 000 "$path" ;;
    newline-name) path="$path.a${NL}b"; cp -a "$good" "$path" ;;
    non-utf8-name) path="$path.$BAD"; cp -a "$good" "$path" ;;
  esac
  printf '%s' "$path"
}

# What a kind should give for an input that must hold good data: the link to a file and the odd
# names carry a good input; as root an unreadable file is still read.
expect_for() {
  case $1 in
    link-file | newline-name | non-utf8-name) echo ok ;;
    unreadable) [[ $as_root == yes ]] && echo any || echo fail ;;
    *) echo fail ;;
  esac
}

KINDS=(missing folder fifo dev-zero link-file link-folder link-dangling empty over-limit sparse-1T unreadable
       newline-name non-utf8-name)
CARD_IMAGE_LIMIT=$((1 << 32))
CARD_FILE_LIMIT=4096
PATTERN_TEXT_LIMIT=$((64 * 1024))
REGISTRY_LIMIT=$((256 << 20))
SONG_LIMIT=$(((1 << 32) - 1))

mkdir -p "$work/good"
good_image "$work/good/card.img"
printf '%s\n' '#.....#' '.#...#.' '..#.#..' '...#...' '..#.#..' '.#...#.' >"$work/good/pattern.txt"
"$zolaria" pattern make "$work/good/pattern.txt" "$work/good/pattern.chr" >/dev/null
good_song=$top/songmanager/tests/fixtures/mpeg1_128_stereo.mp3  # one the watch takes
[[ -f $good_song ]] || { echo "no $good_song to try analyse with" >&2; exit 2; }

# --- zolaria card show IMAGE
for kind in "${KINDS[@]}"; do
  fresh
  p=$(make_kind "$kind" "$work/case/card.img" $CARD_IMAGE_LIMIT "$work/good/card.img")
  [[ $kind == link-file || $kind == *-name ]] && cp "$work/good/card.img.card" "$p.card" 2>/dev/null
  run "card show IMAGE" "$kind" "$(expect_for "$kind")" "$p" -- "$zolaria" card show "$p"
done

# --- zolaria card create IMAGE: nothing that is there may be replaced, a name that is taken refused.
for kind in "${KINDS[@]}" dev-full; do
  fresh
  p=$(make_kind "$kind" "$work/case/card.img" 0 "$work/good/card.img")
  expect=fail
  [[ $kind == missing || $kind == non-utf8-name ]] && expect=ok
  [[ $kind == newline-name ]] && { rm -f "$p"; }  # the name is free: the refusal is for the line break
  [[ $kind == non-utf8-name ]] && { rm -f "$p"; }
  before=
  [[ $expect == fail ]] && before=$(case_sum)
  SAME_BEFORE=$before SAME_AFTER=case_sum \
    run "card create IMAGE" "$kind" "$expect" "$p" -- "$zolaria" card create "$p" --size 1M
done
# the card file's place taken by each kind: refused, and the image it would have made is gone again
for kind in folder fifo dev-full link-file link-folder link-dangling empty; do
  fresh
  make_kind "$kind" "$work/case/card.img.card" 0 "$work/good/card.img.card" >/dev/null
  SAME_BEFORE=no-image SAME_AFTER='[[ -e $work/case/card.img ]] && echo image-left || echo no-image' \
    run "card create (IMAGE.card)" "$kind" fail "card.img.card" -- "$zolaria" card create "$work/case/card.img" --size 1M
done
for size in 0 1 511 1T 99999999999999999999 18446744073709551615 16E 5G -1; do
  fresh
  SAME_BEFORE=no-image SAME_AFTER='[[ -e $work/case/card.img ]] && echo image-left || echo no-image' \
    run "card create --size" "$size" fail "" -- "$zolaria" card create "$work/case/card.img" --size "$size"
done

# --- the card file beside an image, read by the emulated dock
for kind in "${KINDS[@]}" dev-full; do
  fresh
  cp "$work/good/card.img" "$work/case/card.img"
  p=$(make_kind "$kind" "$work/case/card.img.card" $CARD_FILE_LIMIT "$work/good/card.img.card")
  expect=$(expect_for "$kind")
  [[ $kind == missing ]] && expect=ok  # a missing card file is made anew
  name=card.img.card
  if [[ $kind == *-name ]]; then  # the image takes the odd name, its card file follows it
    mv "$work/case/card.img" "${p%.card}"; p=${p%.card}; name=
  else p=$work/case/card.img; fi
  run "dock probe (IMAGE.card)" "$kind" "$expect" "$name" -- "$zolaria" --dock "emulator:$p" dock probe
done
# the image itself
for kind in "${KINDS[@]}"; do
  fresh
  p=$(make_kind "$kind" "$work/case/card.img" $CARD_IMAGE_LIMIT "$work/good/card.img")
  [[ $kind == link-file || $kind == *-name ]] && cp "$work/good/card.img.card" "$p.card" 2>/dev/null
  run "dock probe (IMAGE)" "$kind" "$(expect_for "$kind")" "card.img" -- "$zolaria" --dock "emulator:$p" dock probe
done

# the emulated dock's options and the dock identity from the environment
for option in connect_delay=99999999999 connect_delay=-1 connect_delay= refuse=999 stall=0x03 fail_after=-5 \
              remove_after=99999999999999999999 corrupt_at=0x vid=zz pid=10000 speed=warp watch=maybe never_connect=2 \
              ,,, =x; do
  fresh
  cp "$work/good/card.img" "$work/good/card.img.card" "$work/case/"
  name=${option%%=*}
  [[ -n $name && $name != ,,, ]] || name="option"
  run "dock probe (emulator option)" "$option" fail "$name" -- "$zolaria" --dock "emulator:$work/case/card.img,$option" dock probe
done
for id in 12345:678 zz:zz 1209 ":" "1209:7A10:1" $'1209:7A10\n'; do
  fresh
  cp "$work/good/card.img" "$work/good/card.img.card" "$work/case/"
  run "dock probe (ZOLARIA_DOCK_ID)" "$(printf '%q' "$id")" any "" -- env ZOLARIA_DOCK_ID="$id" "$zolaria" \
    --dock "emulator:$work/case/card.img" dock probe
done

# --- zolaria dock control: the image, then the control file beside it
for kind in missing folder fifo dev-zero link-folder link-dangling newline-name non-utf8-name; do
  fresh
  p=$(make_kind "$kind" "$work/case/card.img" 0 "$work/good/card.img")
  expect=fail
  [[ $kind == *-name ]] && expect=ok
  run "dock control (IMAGE)" "$kind" "$expect" "card.img" -- "$zolaria" --dock "emulator:$p" dock control unplug
done
for kind in folder fifo dev-zero dev-full link-file link-folder link-dangling sparse-1T; do
  fresh
  cp "$work/good/card.img" "$work/good/card.img.card" "$work/case/"
  : >"$work/good/empty.control"
  make_kind "$kind" "$work/case/card.img.control" 0 "$work/good/empty.control" >/dev/null
  expect=fail
  [[ $kind == link-file || $kind == link-dangling || $kind == sparse-1T || $kind == dev-zero ]] && expect=any
  run "dock control (IMAGE.control)" "$kind" "$expect" "card.img.control" -- \
    "$zolaria" --dock "emulator:$work/case/card.img" dock control unplug
done

# --- zolaria pattern show FILE
for kind in "${KINDS[@]}"; do
  fresh
  p=$(make_kind "$kind" "$work/case/p.chr" 0 "$work/good/pattern.chr")
  expect=$(expect_for "$kind")
  # Only the first 128 bytes are read, as the editor reads them: zeros there are a pattern of
  # no frames, which the editor takes too.
  [[ $kind == sparse-1T ]] && expect=any
  run "pattern show FILE" "$kind" "$expect" "$p" -- "$zolaria" pattern show "$p"
done

# --- zolaria pattern make TEXT FILE: the text, then the file written
for kind in "${KINDS[@]}"; do
  fresh
  p=$(make_kind "$kind" "$work/case/p.txt" $PATTERN_TEXT_LIMIT "$work/good/pattern.txt")
  run "pattern make TEXT" "$kind" "$(expect_for "$kind")" "$p" -- "$zolaria" pattern make "$p" "$work/case/out.chr"
done
for kind in folder fifo dev-full dev-zero link-file link-folder link-dangling unreadable newline-name non-utf8-name \
            missing-folder read-only-folder; do
  fresh
  case $kind in
    missing-folder) p=$work/case/no/such/folder/out.chr ;;
    read-only-folder) mkdir "$work/case/ro"; chmod 555 "$work/case/ro"; p=$work/case/ro/out.chr ;;
    *) p=$(make_kind "$kind" "$work/case/out.chr" 0 "$work/good/pattern.chr") ;;
  esac
  expect=fail
  case $kind in link-file | newline-name | non-utf8-name | unreadable) expect=ok ;; esac
  [[ $kind == read-only-folder && $as_root == yes ]] && expect=any
  [[ $kind == link-dangling ]] && expect=any
  run "pattern make FILE (written)" "$kind" "$expect" "out.chr" -- "$zolaria" pattern make "$work/good/pattern.txt" "$p"
done
# standard input that never ends
fresh
run "pattern make - (stdin)" "dev-zero" fail "standard input" -- sh -c "exec \"$zolaria\" pattern make - $work/case/o.chr </dev/zero"

# --- zolaria analyse FILE
for kind in "${KINDS[@]}"; do
  fresh
  p=$(make_kind "$kind" "$work/case/song.mp3" $SONG_LIMIT "$good_song")
  run "analyse FILE" "$kind" "$(expect_for "$kind")" "song.mp3" -- "$zolaria" analyse "$p"
done

# --- zolremove --root DIR: the tree, its system.reg and its folders replaced by each kind.
# A file outside the tree, reachable through a link, must never go.
install_tree() {  # install_tree ROOT
  local root=$1 vid pid
  vid=$(printf '%04X' "$(awk -F'"' '/ZOLARIA_DOCK_VID/{print $2; exit}' "$top/CMakeLists.txt")")
  pid=$(printf '%04X' "$(awk -F'"' '/ZOLARIA_DOCK_PID/{print $2; exit}' "$top/CMakeLists.txt")")
  mkdir -p "$root/drive_c/windows/system32/drivers" "$root/drive_c/windows/inf/Other"
  printf 'WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n\n[Enum\\\\USB\\\\VID_%s&PID_%s\\\\5&1] 1700000000\n"Class"="USB"\n\n[System\\\\CurrentControlSet\\\\Services\\\\Class\\\\usb\\\\0001] 1700000000\n"NTMPDriver"="zoldock.sys"\n' \
    "$vid" "$pid" >"$root/system.reg"
  echo driver >"$root/drive_c/windows/system32/drivers/zoldock.sys"
  echo inf >"$root/drive_c/windows/inf/zoldock.inf"
}
outside() {  # a folder outside the tree holding files of the names the remover deletes
  mkdir -p "$work/outside/Other"
  for f in zoldock.sys zoldock.inf system.reg Other/VELTAzoldock.inf; do echo keep >"$work/outside/$f"; done
}
outside_sum() { find "$work/outside" -type f -size -16M -exec md5sum {} + 2>/dev/null | sort | md5sum; }

for kind in missing folder-is-file fifo dev-zero link-folder link-dangling newline-name non-utf8-name; do
  fresh
  root=$work/case/prefix
  case $kind in
    missing) ;;
    folder-is-file) echo x >"$root" ;;
    fifo) mkfifo "$root" ;;
    dev-zero) ln -s /dev/zero "$root" ;;
    link-folder) install_tree "$work/case/real"; ln -s "$work/case/real" "$root" ;;
    link-dangling) ln -s "$work/case/nowhere" "$root" ;;
    newline-name) root="$root.a${NL}b"; install_tree "$root" ;;
    non-utf8-name) root="$root.$BAD"; install_tree "$root" ;;
  esac
  expect=fail
  case $kind in newline-name | non-utf8-name | link-folder) expect=any ;; esac
  TTY_ANSWERS=$'o\no\n' run "zolremove --root DIR" "$kind" "$expect" "prefix" -- "$zolremove" --root "$root"
done
for kind in "${KINDS[@]}"; do
  fresh
  install_tree "$work/case/prefix"
  outside
  reg=$work/case/prefix/system.reg
  cp "$reg" "$work/good/system.reg"
  rm -f "$reg"
  case $kind in
    link-file) ln -s "$work/outside/system.reg" "$reg" ;;
    link-folder) ln -s "$work/outside" "$reg" ;;
    newline-name | non-utf8-name) cp "$work/good/system.reg" "$reg"; make_kind "$kind" "$work/case/prefix/x" 0 "$work/good/system.reg" >/dev/null ;;
    *) make_kind "$kind" "$reg" $REGISTRY_LIMIT "$work/good/system.reg" >/dev/null ;;
  esac
  expect=fail
  case $kind in newline-name | non-utf8-name) expect=ok ;; unreadable) expect=$(expect_for unreadable) ;; esac
  SAME_BEFORE=$(outside_sum) SAME_AFTER=outside_sum TTY_ANSWERS=$'o\no\n' \
    run "zolremove (system.reg)" "$kind" "$expect" "system.reg" -- "$zolremove" --root "$work/case/prefix"
done
for folder in drive_c drive_c/windows drive_c/windows/inf drive_c/windows/system32/drivers; do
  for kind in file fifo link-outside link-dangling dev-zero; do
    fresh
    install_tree "$work/case/prefix"
    outside
    target=$work/case/prefix/$folder
    rm -rf "$target"
    case $kind in
      file) echo x >"$target" ;;
      fifo) mkfifo "$target" ;;
      link-outside) ln -s "$work/outside" "$target" ;;
      link-dangling) ln -s "$work/case/nowhere" "$target" ;;
      dev-zero) ln -s /dev/zero "$target" ;;
    esac
    # The registry goes on with the files it can reach; a link on the way must be refused, and
    # nothing outside may change.
    expect=any
    [[ $kind == link-outside ]] && expect=fail
    SAME_BEFORE=$(outside_sum) SAME_AFTER=outside_sum TTY_ANSWERS=$'o\no\n' \
      run "zolremove ($folder)" "$kind" "$expect" "${folder##*/}" -- "$zolremove" --root "$work/case/prefix"
  done
done

# --- the card record file kavrodat0.id in the library folder, read by zolaria list and the song
# commands through the card library, on a formatted card in the emulated dock
if "$zolaria" --help 2>/dev/null | grep -qE '^ +list( |$)'; then
  good_image "$work/good/formatted.img"
  rm -rf "$ZOLARIA_HOME/data"
  "$zolaria" --yes --dock "emulator:$work/good/formatted.img,speed=instant" format >/dev/null 2>&1 ||
    { echo "cannot format $work/good/formatted.img" >&2; exit 2; }
  record=$(find "$ZOLARIA_HOME" -name kavrodat0.id | head -n 1)
  [[ -n $record ]] || { echo "format left no kavrodat0.id under $ZOLARIA_HOME" >&2; exit 2; }
  cp "$record" "$work/good/kavrodat0.id"
  for kind in "${KINDS[@]}" dev-full; do
    fresh
    cp "$work/good/formatted.img" "$work/good/formatted.img.card" "$work/case/"
    rm -rf "$record"
    case $kind in
      newline-name | non-utf8-name) continue ;;  # the library names its own file
      *) make_kind "$kind" "$record" 55376 "$work/good/kavrodat0.id" >/dev/null ;;
    esac
    # A record file that cannot be read is given up for the card's own directory (the identity
    # check); the list still works, or is refused by name; nothing may hang or grow.
    before=$(find "$(dirname "$record")" -maxdepth 1 -printf '%f %y %s\n' | sort | md5sum)
    keep=
    case $kind in fifo | folder | dev-zero | dev-full | link-folder) keep=$before ;; esac
    expect=$(expect_for "$kind")
    # A new PC has none (a dangling link reads the same): the card is offered to be initialised.
    # Only a record's first bytes are read, whatever the file's size: zeros there are a record of
    # no card, so the identity check fails with its own words.
    case $kind in missing | link-dangling | over-limit | sparse-1T) expect=any ;; esac
    SAME_BEFORE=$keep SAME_AFTER='find "$(dirname "$record")" -maxdepth 1 -printf "%f %y %s\n" | sort | md5sum' \
      run "list (kavrodat0.id)" "$kind" "$expect" "kavrodat0.id" -- "$zolaria" --no --dock "emulator:$work/case/formatted.img,speed=instant" list
  done
else
  echo "(no 'zolaria list' in this build: the record file is tried by the record library's tests and fuzz target only)"
fi

echo
echo "$rows runs, $faults faults$([[ $as_root == yes ]] && echo "; run as root: an unreadable file is still read (expect 'any')")"
(( faults == 0 ))
