#!/usr/bin/env bash
# fuzz/run.sh SECONDS [JOBS]
# Builds every fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs each for SECONDS or a million executions, whichever comes first, JOBS of
# them side by side (default 4). Each target's corpus grows in build-fuzz/fuzz-runs/<target>/
# corpus, first seeded with fuzz/corpus/<target>/ and the files of the generated data/ (and the
# content sources) that fuzz/CMakeLists.txt picks for it; a crash, leak or time-out leaves its
# input and log beside it. Prints target | executions | corpus size | result; fails when any
# target did not run clean.
set -euo pipefail
if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh SECONDS [JOBS]" >&2
  exit 2
fi
seconds=$1
jobs=${2:-4}

# clang and its fuzzer runtime are installed only for this script.
VELKARO_WITH_FUZZ=1 source "$(dirname "$0")/../scripts/setup.sh"
build=${VELKARO_FUZZ_BUILD:-$VELKARO_ROOT/build-fuzz}
CC=clang CXX=clang++ cmake -S "$VELKARO_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELKARO_BUILD_FUZZ=ON -DVELKARO_BUILD_TESTS=OFF -DVELKARO_BUILD_BENCH=OFF >/dev/null
list=$build/fuzz/targets.txt
mapfile -t targets < <(cut -d' ' -f1 "$list")
# The content tool that makes data/ is instrumented too; what it leaves at exit is not fuzzed here.
ASAN_OPTIONS=detect_leaks=0 cmake --build "$build" --parallel "${VELKARO_BUILD_JOBS:-3}" \
  --target data "${targets[@]/#/fuzz_}"

runs=$build/fuzz-runs
mkdir -p "$runs"

# seed FOLDER PATTERNS DEST: the files below FOLDER whose path inside it matches one of the
# comma-separated patterns (any case, "*" across folders), at most 4 MB each.
seed() {
  local folder=$1 patterns=$2 dest=$3 file rel p
  [ -n "$patterns" ] && [ -d "$folder" ] || return 0
  shopt -s nocasematch
  while IFS= read -r -d '' file; do
    rel=${file#"$folder"/}
    IFS=, read -ra ps <<<"$patterns"
    for p in "${ps[@]}"; do
      # shellcheck disable=SC2053
      if [[ $rel == $p ]]; then
        cp "$file" "$dest/seed-${rel//\//_}"
        break
      fi
    done
  done < <(find "$folder" -type f -size -4097k -print0)
  shopt -u nocasematch
}

for line in $(sed 's/ /|/g' "$list"); do
  IFS='|' read -r name data content <<<"$line"
  corpus=$runs/$name/corpus
  [ -d "$corpus" ] && continue
  mkdir -p "$corpus"
  [ -d "$VELKARO_ROOT/fuzz/corpus/$name" ] && cp "$VELKARO_ROOT/fuzz/corpus/$name"/* "$corpus/"
  seed "$build/data" "${data#data=}" "$corpus"
  seed "$VELKARO_ROOT/content" "${content#content=}" "$corpus"
done

run_one() {
  local name=$1 dir=$runs/$1
  rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*
  # A unit past 25 s is a hang: the slowest honest loads (a racing line resampled to its most keys)
  # take a second under the sanitizers, and ten times that on a machine busy with other builds.
  ( cd "$dir" && "$build/fuzz/fuzz_$name" -runs=1000000 -max_total_time="$seconds" -timeout=25 \
      -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1 -artifact_prefix="$dir/" corpus \
      >"$dir/log" 2>&1 ) && echo 0 >"$dir/rc" || echo $? >"$dir/rc"
}
export -f run_one
export runs build seconds
export UBSAN_OPTIONS=print_stacktrace=1
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'

failed=0
printf '%-20s | %12s | %11s | %s\n' target executions "corpus size" result
for name in "${targets[@]}"; do
  dir=$runs/$name
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/log" | grep -o '[0-9]*$' || true)
  size=$(find "$dir/corpus" -type f | wc -l)
  if [ "$(cat "$dir/rc")" = 0 ]; then
    result=clean
  else
    result="FAILED: $(ls "$dir" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | head -1) (see $dir/log)"
    failed=1
  fi
  printf '%-20s | %12s | %11s | %s\n' "$name" "${execs:-?}" "$size" "$result"
done
exit $failed
