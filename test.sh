#!/usr/bin/env bash
# Install what is missing, build, and run every test headless: once in the normal build and once
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"

export SDL_VIDEODRIVER=offscreen
export SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Mesa's own one-time allocations are not ours to report.
export LSAN_OPTIONS=suppressions=$VELKARO_ROOT/tests/lsan.supp:print_suppressions=0

# One ctest slot a core: a run of the game counts for several (tests/TestSchedule.cmake).
jobs=$(nproc)
for variant in release asan; do
  dir="$VELKARO_ROOT/build-test-$variant"
  start=$SECONDS
  if [ $variant = asan ]; then
    velkaro_build "$dir" -DCMAKE_BUILD_TYPE=Debug -DVELKARO_SANITIZE=ON -DVELKARO_BUILD_BENCH=OFF
  else
    velkaro_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  echo "== build ($variant): $((SECONDS - start)) s"
  echo "== tests ($variant)"
  start=$SECONDS
  log="$dir/ctest-run.log"
  if ! ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 300 2>&1 | tee "$log"; then
    # LeakSanitizer's tracer now and then crashes at exit on a loaded machine, after the test
    # itself has passed: the check then fails without a leak to report. When every failure is that
    # crash, the failed tests run once more; any other failure fails the run here.
    failed=$(sed -n '/^The following tests FAILED:/,$p' "$log" | grep -a -c '^[[:space:]]*[0-9]* - ' || true)
    tracer=$(grep -a -c 'LeakSanitizer has encountered a fatal error' "$log" || true)
    if [ "$failed" -eq 0 ] || [ "$tracer" -ne "$failed" ]; then
      exit 1
    fi
    echo "== $failed test(s) lost to the leak checker's tracer crash: running them once more"
    ctest --test-dir "$dir" --output-on-failure --timeout 300 --rerun-failed
  fi
  echo "== tests ($variant): $((SECONDS - start)) s"
done
