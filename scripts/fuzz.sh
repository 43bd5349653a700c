#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (every library
# instrumented with coverage, ASan and UBSan) and runs each for MINUTES
# (default 5), at most FUZZ_JOBS (default 3) at a time.
#
#   scripts/fuzz.sh [MINUTES] [TARGET ...]     targets: edb store rtf_decompress rtf_text pst eml
#
# Build folder: $FUZZ_BUILD_DIR (default build-fuzz). The corpus each run
# grows is kept in <build>/tests/fuzz/corpus/<target>/ and reused; seeds are
# written by fuzz-seeds (and the shared test data, when present, is read as
# well). A crash, leak, timeout or out-of-memory input lands in
# <build>/tests/fuzz/artifacts/<target>/; the script lists this run's at the
# end and exits non-zero. Keep a finding as tests/fuzz/crashes-open/<target>/
# until it is fixed, then move it to tests/fuzz/crashes/<target>/, which
# CTest replays in the normal build.
#
# clang and its fuzzer runtime are needed only here (CI builds with g++), so
# they are installed by this script, not by scripts/deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

minutes=${1:-5}
[[ $minutes =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/fuzz.sh [MINUTES] [TARGET ...]" >&2; exit 2; }
shift || true
all_targets=(edb store rtf_decompress rtf_text pst eml)
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz.sh: unknown target $t (${all_targets[*]})" >&2; exit 2; }
done
jobs=${FUZZ_JOBS:-3}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
testdata=$(cd "$root/.." && pwd)/shared/testdata

# ---- tools
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "fuzz.sh: install ${missing[*]} first (apt-get install ${missing[*]})" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
bash scripts/deps.sh

# ---- build: -O1 with assertions kept (no NDEBUG), debug lines for stacks.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTARNWELL_FUZZ=ON -DTARNWELL_TESTS=ON -DTARNWELL_SANITIZE=OFF \
  -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_C_FLAGS_FUZZ="-O1 -g" -DCMAKE_CXX_FLAGS_FUZZ="-O1 -g" \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz-seeds $(printf 'fuzz_%s ' "${targets[@]}")

# ---- seeds and corpora
fuzz_dir=$build/tests/fuzz
"$fuzz_dir/fuzz-seeds" "$fuzz_dir/seeds" "$testdata"

run_one() {
  local t=$1
  local corpus=$fuzz_dir/corpus/$t artifacts=$fuzz_dir/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  local extra=()
  # The shared real databases are large: read them as seeds, never copied
  # (libFuzzer keeps their first -max_len bytes).
  [[ $t == edb && -d $testdata/ese ]] && extra+=("$testdata/ese")
  local options=(-max_total_time=$((minutes * 60)) -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$artifacts/")
  case $t in
    # The edb seeds are the writer's small samples (64 KiB at most): inputs of
    # that size run about a thousand times a second, multi-MiB ones ten.
    edb) options+=(-max_len=65536) ;;
    # The store samples, one byte in front: up to 1.8 MiB.
    store) options+=(-max_len=2000000) ;;
    pst) options+=(-max_len=2400000) ;;
    *) options+=(-max_len=65536) ;;
  esac
  # The first folder is the one libFuzzer adds to; the fixed crashes are
  # read with the seeds, so a regression shows at once. (Open ones are not:
  # they would end every run at its start.)
  local crashes=()
  [[ -d $root/tests/fuzz/crashes/$t ]] && crashes+=("$root/tests/fuzz/crashes/$t")
  LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$fuzz_dir/fuzz_$t" "${options[@]}" "$corpus" "$fuzz_dir/seeds/$t" "${extra[@]}" "${crashes[@]}" \
    >"$fuzz_dir/fuzz_$t.log" 2>&1
}

# Findings of this run are the artifacts newer than this stamp.
stamp=$fuzz_dir/.run-started
touch "$stamp"
echo "fuzzing ${targets[*]} for $minutes minute(s) each, $jobs at a time; logs in $fuzz_dir/fuzz_<target>.log"
declare -A status
running=0
for t in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  (run_one "$t") &
  running=$((running + 1))
done
wait || true

failed=0
for t in "${targets[@]}"; do
  found=$(find "$fuzz_dir/artifacts/$t" -type f -newer "$stamp" 2>/dev/null | sort)
  execs=$(grep -ho 'stat::number_of_executed_units: *[0-9]*' "$fuzz_dir/fuzz_$t.log" | grep -o '[0-9]*$' || true)
  if [[ -n $found ]]; then
    failed=1
    echo "$t: FINDINGS (${execs:-?} runs)"
    sed 's/^/  /' <<<"$found"
  else
    echo "$t: no finding (${execs:-?} runs)"
  fi
done
exit $failed
