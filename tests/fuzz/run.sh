#!/usr/bin/env bash
# Runs every fuzz target for a bounded time from its seed corpus, as many at once as there are
# cores; fails on a crash or a broken property (the targets abort).
# Usage: tests/fuzz/run.sh <fuzz-build-dir> [seconds per target]
set -euo pipefail
build=${1:?usage: run.sh <fuzz-build-dir> [seconds]}
seconds=${2:-45}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Stack traces with file and line where a symbolizer is installed (any LLVM's will do).
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi

# Each target with its dictionary, if it has one.
targets=(url: notify_reader:json.dict arguments:json.dict hand_over: page_serving:)

fuzz() {
  local target=$1 dict=$2
  # New inputs go to a scratch folder; the seed corpus in the tree stays as it is.
  mkdir -p "$work/$target"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=4096
    -print_final_stats=1 -artifact_prefix="$work/$target-")
  [ -z "$dict" ] || options+=(-dict="$here/$dict")
  "$build/tests/fuzz/${target}_fuzzer" "${options[@]}" "$work/$target" "$here/corpus/$target" \
    >"$work/$target.log" 2>&1
}

echo "fuzzing ${targets[*]%%:*} for ${seconds}s each, $(nproc) at a time"
for entry in "${targets[@]}"; do
  while [ "$(jobs -pr | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  (fuzz "${entry%%:*}" "${entry#*:}" && touch "$work/${entry%%:*}.passed") &
done
wait || true

failed=()
for entry in "${targets[@]}"; do
  target=${entry%%:*}
  if [ -f "$work/$target.passed" ]; then
    echo "$target: $(grep -E -o 'number_of_executed_units: [0-9]+' "$work/$target.log" || true)"
  else
    tail -n 60 "$work/$target.log"
    mkdir -p "$build/fuzz-artifacts"
    cp "$work/$target"-* "$build/fuzz-artifacts/" 2>/dev/null || true
    echo "fuzz target $target failed; its input is kept in $build/fuzz-artifacts" >&2
    failed+=("$target")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz targets failed: ${failed[*]}" >&2; exit 1; }
