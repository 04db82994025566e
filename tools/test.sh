#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, integration (real Secret Service,
# real processes, HTTPS on loopback) and end to end (the real executable under Xvfb on a private
# D-Bus session), then the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
jobs=$(nproc)

cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

if [ -f tests/fuzz/run.sh ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  bash tests/fuzz/run.sh build/fuzz
fi
