#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, integration (real Secret Service,
# real processes, HTTPS on loopback) and end to end (the real executable under Xvfb on a private
# D-Bus session), the same under AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz
# targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
jobs=$(nproc)

cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer. The test preset has
# every process write its reports into one folder, so that a child whose exit status no test looks
# at (a probe, a second launch, an application stopped by a signal) still fails the run.
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
reports=build/asan/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
status=0
ctest --preset asan -j "$jobs" || status=$?
if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "== $report"
    cat "$report"
  done
  echo "sanitizer reports above" >&2
  status=1
fi
[ "$status" -eq 0 ] || exit "$status"

if [ -f tests/fuzz/run.sh ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  bash tests/fuzz/run.sh build/fuzz
fi
