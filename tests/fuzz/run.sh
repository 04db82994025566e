#!/usr/bin/env bash
# Runs every fuzz target for a bounded time from its seed corpus; fails on a crash.
# Usage: tests/fuzz/run.sh <fuzz-build-dir> [seconds per target]
set -euo pipefail
build=${1:?usage: run.sh <fuzz-build-dir> [seconds]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for target in url; do
  binary="$build/tests/fuzz/${target}_fuzzer"
  # New inputs go to a scratch folder; the seed corpus in the tree stays as it is.
  mkdir -p "$work/$target"
  echo "fuzzing $target for ${seconds}s"
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/$target" "$here/corpus/$target" \
    2>"$work/$target.log" || {
    tail -n 60 "$work/$target.log"
    echo "fuzz target $target failed; the crashing input is kept in $build/fuzz-artifacts" >&2
    mkdir -p "$build/fuzz-artifacts" && cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* \
      "$build/fuzz-artifacts/" 2>/dev/null || true
    exit 1
  }
  grep -E "stat::number_of_executed_units|Done" "$work/$target.log" || true
done
