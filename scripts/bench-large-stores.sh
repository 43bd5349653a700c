#!/usr/bin/env bash
# Benchmark of the large Exchange store samples (not a CI test): writes
# store-2010-large and store-2007-large (200,000 messages each unless a count
# is given) with make-edb, which prints its peak resident memory, and reads
# each back whole with edb-dump, which must report no failed record.
#
#   bash scripts/bench-large-stores.sh [MESSAGES] [FOLDER]
#
# FOLDER (default /tmp/tarnwell-large-stores) receives the two files, about
# 0.9 GB each at the default size.
#
# The tools come from the benchmarks' own build (Release, benchmarks on):
# $BENCH_BUILD_DIR, default build-rel, the folder the benchmarks are built
# in, so no second build of the tree is made for this script.
set -euo pipefail
cd "$(dirname "$0")/.."
messages="${1:-200000}"
out="${2:-/tmp/tarnwell-large-stores}"
build="${BENCH_BUILD_DIR:-build-rel}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j3 --target make-edb edb-dump >/dev/null
mkdir -p "$out"
status=0
for layout in 2010 2007; do
  file="$out/store-$layout-large.edb"
  echo "== store-$layout-large, $messages messages"
  "$build/tests/tools/make-edb/make-edb" "store-$layout-large" "$file" "$messages"
  if /usr/bin/time -f "edb-dump: %e s, peak RSS %M KiB" "$build/tests/tools/edb-dump/edb-dump" "$file" >"$file.dump"; then
    echo "read back: $(grep -c '^table ' "$file.dump") tables, none failed"
  else
    echo "read back FAILED:"; grep -v 'failed=0' "$file.dump" | head -20
    status=1
  fi
done
exit $status
