#!/usr/bin/env bash
# Sets up, builds and starts Tarnwell Exchange Recovery.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWELL_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)"
if [[ -x build/app/tarnwell ]]; then
  exec build/app/tarnwell "$@"
fi
# The main window is not there yet: start what exists instead.
echo "The main window is not built yet; starting the database dump tool instead."
if [[ -x build/tests/tools/edb-dump ]]; then
  if (($#)); then exec build/tests/tools/edb-dump "$@"; fi
  echo "usage: bash scripts/run.sh FILE.edb [TABLE]"
  exit 0
fi
echo "Nothing runnable is built yet."
