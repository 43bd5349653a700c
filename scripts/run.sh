#!/usr/bin/env bash
# Sets up, builds and starts Tarnwell Exchange Recovery. Builds only the
# program and what it needs (with the demo database), no tests; the program
# reads none of the window tests' settings (TARNWELL_TEST_HOOKS off).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWELL_TESTS=OFF \
  -DTARNWELL_TEST_HOOKS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tarnwell tw_demo_database
echo "The demo database: build/demo/Demo Mailbox Database.edb (open it with layout 2010)."
exec build/app/tarnwell "$@"
