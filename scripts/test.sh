#!/usr/bin/env bash
# Sets up, builds (with AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs every test, then runs the threaded tests again in a ThreadSanitizer
# build. Exits non-zero when a test fails in either.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs="$(nproc)"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTARNWELL_SANITIZE=ON -DTARNWELL_TESTS=ON \
  -DTARNWELL_TEST_HOOKS=ON >/dev/null
# The libraries must link one way only (no cycle between them), and the
# headless ones never reach the window toolkit.
bash scripts/check-build-graph.sh build-test | tail -n 1
cmake --build build-test -j"$jobs"
# Window tests need a display; everything else runs without one. A failure
# is remembered and the ThreadSanitizer stage still runs.
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build-test --output-on-failure -j"$jobs" || status=1
# The window tests again on a busy machine: two cores, eight CPU-bound
# processes beside them.
bash scripts/window-tests-loaded.sh build-test || status=1

# ThreadSanitizer: a second build of only the binaries with threaded tests,
# running only their threaded cases: the pause gate and worker threads, the
# random-bytes source, the page cache and tables read from several threads,
# the per-thread result slots, and the window layer under a worker's load
# (with the list's check-all worker).
# Reports inside the system's uninstrumented libraries are suppressed by
# library name (tests/tsan.supp); a report in our code fails the stage.
tsan_targets=(test_platform_base test_ese test_util test_ui_stress)
tsan_cases='PauseGate.*:RandomBytes.threads*:CodePage.threads*'
tsan_cases+=':PageSource.threads*:PageCache.*:RealFiles.*thread*:DamageCount.*thread*'
tsan_cases+=':StatusPages.*thread*:ValueTextTest.spool_lock*'
tsan_cases+=':WindowLayerStress.*'
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTARNWELL_TSAN=ON -DTARNWELL_TESTS=ON \
  -DTARNWELL_TEST_HOOKS=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target "${tsan_targets[@]}"
GTEST_FILTER="$tsan_cases" TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1" \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
    -R "^($(IFS='|'; echo "${tsan_targets[*]}"))\$" || status=1
exit "$status"
