#!/usr/bin/env bash
# Builds the release executable and runs the whole-process benchmarks in a private session.
# Installs Debian's chromium for the reference figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
command -v chromium >/dev/null || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends chromium >/dev/null
}
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tuvir-os-mac
home=$(mktemp -d)
HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config \
  tests/e2e/support/isolated.sh "$home/work" -- \
  python3 bench/desktop_bench.py "$PWD/build/release/src/tuvir-os-mac"
rm -rf "$home"
