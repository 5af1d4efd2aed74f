#!/usr/bin/env bash
# The long checks, after the ordinary suite (scripts/test.sh --extended runs both):
#  1. the whole fault matrix over each transport, printed as a table, and the random-kill loop:
#     zolaria killed at random moments of an add, delete, move or character change at full speed
#     (ZOLARIA_KILL_RUNS runs, default 200); and two programs on one watch at once: add||add,
#     add||delete, delete||move, zolsync||add (ZOLARIA_PAIR_RUNS runs each, default 20);
#  2. a bounded libFuzzer run of every fuzz target (clang, in build-fuzz-clang/), printing its
#     executions and findings; ZOLARIA_FUZZ_SECONDS per target (default 60);
#  3. the scenario tests of the status monitor, the download thread and the transport's threads
#     under the thread sanitizer (in build-tsan/);
#  4. zolsync's start-up under a virtual display: time to the first paint and peak memory beside
#     their goals (scripts/zolsync-startup.sh; a run that fails counts, a goal missed is printed).
# Exits non-zero when any of them found something. Arguments name the parts to run (matrix, fuzz,
# tsan, startup); none runs all four.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZOLARIA_BUILD_DIR:-$top/build}
seconds=${ZOLARIA_FUZZ_SECONDS:-60}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
failed=()
parts=${*:-matrix fuzz tsan startup}
wants() { [[ " $parts " == *" $1 "* ]]; }

if wants matrix; then
for transport in zolpipe zoldock; do
  echo "== Fault matrix over $transport"
  if ! "$build/cardlib/testing/fault_matrix" --transport "$transport"; then failed+=("fault matrix over $transport"); fi
done
echo "== Random kills"
if ! python3 "$top/cardlib/testing/random_kills.py" --zolaria "$build/cli/zolaria" --runs "${ZOLARIA_KILL_RUNS:-200}"; then
  failed+=("random kills")
fi
echo "== Two programs on one watch"
if ! python3 "$top/cardlib/testing/concurrency_pairs.py" --zolaria "$build/cli/zolaria" \
     --zolsync "$build/songmanager/window/zolsync" --runs "${ZOLARIA_PAIR_RUNS:-20}"; then
  failed+=("concurrency pairs")
fi
fi

if wants fuzz; then
echo
echo "== Fuzzing, ${seconds} s per target"
fuzz_build=$top/build-fuzz-clang
# name, folder of its corpus, largest input
targets=(
  "card_directory cardlib/layout/fuzz/corpus 17000"
  "record_file cardlib/records/fuzz/corpus 56000"
  "profile platform/fuzz/corpus 4096"
  "settings songmanager/fuzz/settings_corpus 4096"
  "device_requests dock/shim/fuzz/corpus 4096"
  "zoldock_requests dock/driver/fuzz/corpus 4096"
  "card_file dock/emulator/fuzz/corpus 4096"
  "song_analysis songmanager/fuzz/corpus 65536"
  "pattern patterneditor/fuzz/corpus 8192"
  "registry_file remover/fuzz/corpus 16384"
)
names=()
for t in "${targets[@]}"; do names+=("${t%% *}_fuzzer"); done
if cmake -S "$top" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLARIA_FUZZ=ON \
     -DZOLARIA_BUILD_GUI=OFF -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null &&
   cmake --build "$fuzz_build" --target "${names[@]}" >"$fuzz_build/build.log" 2>&1; then
  printf '%-16s %12s %8s %s\n' target executions findings corpus
  for t in "${targets[@]}"; do
    read -r name corpus max_len <<<"$t"
    fuzzer=$(find "$fuzz_build" -name "${name}_fuzzer" -type f -perm -u+x | head -1)
    work=$(mktemp -d)
    cp -r "$top/$corpus/." "$work/corpus/" 2>/dev/null || { mkdir -p "$work/corpus"; cp -r "$top/$corpus/." "$work/corpus/"; }
    (cd "$work" && ASAN_OPTIONS=detect_leaks=1 "$fuzzer" -max_total_time="$seconds" -max_len="$max_len" \
       -print_final_stats=1 corpus >log 2>&1)
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$' || true)
    findings=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    printf '%-16s %12s %8s %s\n' "$name" "${execs:-?}" "$findings" "$corpus"
    if [[ "$findings" != 0 || -z "$execs" ]]; then
      failed+=("fuzz $name")
      mkdir -p "$top/build-fuzz-clang/findings/$name"
      cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work/log" "$top/build-fuzz-clang/findings/$name/" 2>/dev/null
      echo "  kept in build-fuzz-clang/findings/$name"
    fi
    rm -rf "$work"
  done
else
  echo "fuzz build failed: see $fuzz_build/build.log"
  failed+=("fuzz build")
fi
fi

if wants tsan; then
echo
echo "== Thread sanitizer: status monitor, download thread, transport threads"
tsan_build=$top/build-tsan
# The programs whose scenarios run those threads: the card library over zolpipe on the emulated
# dock (status monitor, download thread, zolpipe's interrupt thread, the emulator's own), and
# the quick fault matrix over zoldock too (its Plug and Play thread, timers and completions).
scenarios=(
  cardlib/access/card_access_tests
  cardlib/monitor/status_monitor_tests
  cardlib/dialogs/connection_dialog_tests
  cardlib/update/card_update_tests
  cardlib/exports/card_exports_tests
  dock/shim/shim_tests
  dock/shim/shim_contract_tests
  dock/emulator/emulator_tests
  "cardlib/testing/fault_matrix --quick"
  "cardlib/testing/fault_matrix --quick --transport zoldock"
)
if grep -q 'ZOLARIA_TSAN' "$top/CMakeLists.txt"; then
  tsan_flags=(-DZOLARIA_TSAN=ON)
else
  tsan_flags=("-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer" "-DCMAKE_C_FLAGS=-fsanitize=thread"
              "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread")
fi
# A report makes the program that met it fail.
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1 exitcode=66}
tsan_targets=()
for s in "${scenarios[@]}"; do p=${s%% *}; tsan_targets+=("${p##*/}"); done
if cmake -S "$top" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLARIA_BUILD_GUI=OFF \
     "${tsan_flags[@]}" >/dev/null && cmake --build "$tsan_build" --target "${tsan_targets[@]}" >"$tsan_build/build.log" 2>&1; then
  for s in "${scenarios[@]}"; do
    read -r program args <<<"$s"
    log=${program##*/}${args:+-${args//[^a-z]/}}.log
    # The fault matrix's steps end with _Exit, which skips the sanitizer's exit code: their reports
    # are looked for in the log too.
    if (cd "$tsan_build" && "./$program" ${args:-} >"$tsan_build/$log" 2>&1) &&
       ! grep -q "WARNING: ThreadSanitizer" "$tsan_build/$log"; then
      echo "clean      $program${args:+ $args}"
    else
      echo "REPORTED   $program${args:+ $args} (see build-tsan/$log)"
      failed+=("thread sanitizer: ${program##*/}")
    fi
  done
else
  echo "thread sanitizer build failed: see build-tsan/build.log"
  failed+=("thread sanitizer build")
fi
fi

if wants startup; then
echo
echo "== zolsync start-up"
if ! bash "$top/scripts/zolsync-startup.sh" 5; then failed+=("zolsync start-up"); fi
fi

echo
if ((${#failed[@]})); then
  echo "extended checks found something: ${failed[*]}"
  exit 1
fi
echo "extended checks: nothing found"
