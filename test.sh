#!/usr/bin/env bash
# Install what is missing, build, and run every test headless: once in the normal build and once
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"

export SDL_VIDEODRIVER=offscreen
export SDL_AUDIODRIVER=dummy
# The leak checker's record of dynamic TLS (taken from __tls_get_addr) can hold a garbage block
# for one of the loaded libraries, and its exit scan then crashes in its own tracer: dynamic TLS
# is left unscanned instead.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0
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
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 300
  echo "== tests ($variant): $((SECONDS - start)) s"
done
