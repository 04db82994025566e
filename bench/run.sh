#!/usr/bin/env bash
# Builds the release executables and runs the whole-process benchmarks, each in a private session
# of its own (X server, D-Bus, keyring, loopback network with the board-site fixture).
# Installs Debian's chromium and NSS's certutil for the reference figures. Takes about 25 minutes:
# the idle figures are taken over 5 minutes a state (BENCH_IDLE_SECONDS).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
# certutil: the start-up benchmark makes Chromium trust the board fixture's test CA.
command -v chromium >/dev/null && command -v certutil >/dev/null || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends chromium libnss3-tools >/dev/null
}
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tuvir-os-mac bench_app
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
in_session() {
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config \
    tests/e2e/support/isolated.sh "$home/work-$1" -- "${@:2}"
}
export BENCH_IDLE_SECONDS=${BENCH_IDLE_SECONDS:-300}
in_session start python3 bench/desktop_bench.py "$PWD/build/release/src/tuvir-os-mac"
in_session memory python3 bench/memory_bench.py "$PWD/build/release/bench/bench_app"
in_session stickers python3 bench/sticker_bench.py "$PWD/build/release/bench/bench_app"
in_session idle python3 bench/idle_bench.py "$PWD/build/release/bench/bench_app"
