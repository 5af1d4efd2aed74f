#!/usr/bin/env bash
# Runs every libFuzzer target of a -DZOLARIA_FUZZ=ON build for a while each, two at a time, and
# prints per target: executions, executions per second, corpus files before and after, findings.
#
#   bash scripts/fuzz-all.sh [BUILD_DIR [SECONDS [JOBS]]]     (default build-fuzz/, 180, 2)
#
# Each target starts from a copy of its corpus in a fresh folder (the tree's corpus is only read)
# and its findings (crash-, leak-, timeout-, oom- files) land in OUT/NAME/, OUT printed at the end.
# A finding replays in any build: NAME_fuzz_replay FILE. Ends with 1 when any target found one.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build-fuzz}" && pwd)
seconds=${2:-180}
jobs=${3:-2}
out=$(mktemp -d /tmp/zolaria-fuzz.XXXXXX)

# name | fuzzer below the build | seed corpora below the source tree | extra libFuzzer options
targets=(
  "song_analysis|songmanager/song_analysis_fuzzer|songmanager/fuzz/corpus songmanager/tests/fixtures|"
  "pattern|patterneditor/pattern_fuzzer|patterneditor/fuzz/corpus data/chardata|"
  "registry_file|remover/registry_file_fuzzer|remover/fuzz/corpus|"
  "card_file|dock/emulator/card_file_fuzzer|dock/emulator/fuzz/corpus|"
  "card_directory|cardlib/layout/card_directory_fuzzer|cardlib/layout/fuzz/corpus|-max_len=17000"
  "profile|platform/profile_fuzzer|platform/fuzz/corpus|"
  "record_file|cardlib/records/record_file_fuzzer|cardlib/records/fuzz/corpus|-max_len=56000"
  "settings|songmanager/settings_fuzzer|songmanager/fuzz/settings_corpus|"
  "device_requests|dock/shim/device_requests_fuzzer|dock/shim/fuzz/corpus|"
  "zoldock_requests|dock/driver/zoldock_requests_fuzzer|dock/driver/fuzz/corpus|"
)

run_one() {
  local name=$1 fuzzer=$2 seeds=$3 extra=$4
  local dir=$out/$name
  mkdir -p "$dir/corpus"
  for s in $seeds; do cp -r "$top/$s/." "$dir/corpus/" 2>/dev/null; done
  ls "$dir/corpus" | wc -l >"$dir/before"
  # shellcheck disable=SC2086
  "$build/$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/" $extra "$dir/corpus" >"$dir/log" 2>&1
  echo $? >"$dir/rc"
}

running=0
for t in "${targets[@]}"; do
  IFS='|' read -r name fuzzer seeds extra <<<"$t"
  [[ -x $build/$fuzzer ]] || { echo "no $build/$fuzzer (configure with -DZOLARIA_FUZZ=ON and build)" >&2; exit 2; }
  run_one "$name" "$fuzzer" "$seeds" "$extra" &
  running=$((running + 1))
  if (( running >= jobs )); then wait -n; running=$((running - 1)); fi
done
wait

findings_total=0
printf '%-16s %12s %9s %8s %8s %9s  %s\n' target executions "exec/s" "corpus" "after" findings "exit"
for t in "${targets[@]}"; do
  IFS='|' read -r name _ _ _ <<<"$t"
  dir=$out/$name
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -n 1)
  findings=$(find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'slow-unit-*' \) | wc -l)
  findings_total=$((findings_total + findings))
  printf '%-16s %12s %9s %8s %8s %9s  %s\n' "$name" "${execs:--}" "${speed:--}" "$(cat "$dir/before")" \
    "$(ls "$dir/corpus" | wc -l)" "$findings" "$(cat "$dir/rc")"
done
echo "logs, corpora and findings: $out"
(( findings_total == 0 ))
