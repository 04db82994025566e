#!/usr/bin/env bash
# Builds the release executable and measures its peak memory against hostile feed replies, in a
# private session with a network of its own (bench/feed_memory.py). Takes about a minute a reply.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target tuvir-os-mac
home=$(mktemp -d)
HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config \
  tests/e2e/support/isolated.sh "$home/work" -- \
  python3 bench/feed_memory.py "$PWD/build/release/src/tuvir-os-mac" "$@"
rm -rf "$home"
