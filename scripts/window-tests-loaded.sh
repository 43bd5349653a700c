#!/usr/bin/env bash
# The window tests on a busy machine: run on two cores with eight CPU-bound
# processes beside them, as a starved desktop would run them. Each window
# test must pass there too (it waits on the program's reported state and
# makes again only the input that never arrived).
# Usage: scripts/window-tests-loaded.sh [build folder] [runs]
set -uo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-test}"
runs="${2:-1}"
cores=0,1
[ "$(nproc)" -lt 2 ] && cores=0
load=()
stop_load() { [ "${#load[@]}" -gt 0 ] && kill "${load[@]}" 2>/dev/null; load=(); }
trap stop_load EXIT
for _ in $(seq 8); do
  taskset -c "$cores" yes >/dev/null &
  load+=("$!")
done
status=0
for run in $(seq "$runs"); do
  start=$(date +%s)
  result=passed
  taskset -c "$cores" xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$build" -L window --output-on-failure || { result=failed; status=1; }
  echo "loaded window tests, run $run of $runs: $result in $(( $(date +%s) - start )) s"
done
exit "$status"
