#!/usr/bin/env bash
# Builds the differential fuzzers (test/core/fuzz/: the whole-list shuffle across kernels, the single
# index against the whole list, the selections against a draw-by-draw loop) with clang, under
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a bounded time. Exits non-zero
# when one finds a divergence or a crash; the input that caused it is left in the build directory.
#
#   bash .ci/fuzz.sh [seconds for the whole-list target, default 60]
#
# FUZZ_BUILD_DIR picks the build directory (default: build-native/fuzz in this checkout); its corpus/
# corpus folders keep the inputs found, so later runs start from them.
set -euo pipefail

seconds="${1:-60}"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$repo/build-native/fuzz}"
# shellcheck source=lib/packages.sh
source "$repo/.ci/lib/packages.sh"

need=()
command -v clang++ >/dev/null || need+=(clang)
command -v cmake >/dev/null || need+=(cmake)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
((${#need[@]} == 0)) || need_debs "${need[@]}"

targets=(fuzz_shuffle fuzz_shuffled_index fuzz_selection)
CXX=clang++ cmake -S "$repo/test/core" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVSHUFFLE_FUZZ=ON -DVSHUFFLE_TESTS=OFF -DVSHUFFLE_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# The single-index and selection targets compare against slower oracles, so they get their own,
# shorter bounds (FUZZ_ORACLE_SECONDS each).
oracle_seconds=${FUZZ_ORACLE_SECONDS:-30}
status=0
run_target() {
  local target=$1 target_seconds=$2 max_len=$3
  local corpus="$build/corpus-$target" log="$build/$target.log" target_status=0
  [[ $target == fuzz_shuffle ]] && corpus="$build/corpus"
  mkdir -p "$corpus"
  echo "fuzz: running $target for ${target_seconds} s"
  "$build/$target" -max_total_time="$target_seconds" -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="$build/$target-" "$corpus" >"$log" 2>&1 || target_status=$?
  # The final statistics are missing when the run stops on a crash; the last progress line has the count.
  local runs
  runs="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)"
  [[ -n "$runs" ]] || runs="$(sed -nE 's/^#([0-9]+).*/\1/p' "$log" | tail -n 1)"
  if ((target_status != 0)); then
    tail -n 40 "$log"
    ls "$build/$target"-crash-* "$build/$target"-timeout-* "$build/$target"-oom-* 2>/dev/null || true
    status=$target_status
  fi
  echo "fuzz: $target: ${runs:-0} runs, exit status ${target_status}"
}
run_target fuzz_shuffle "$seconds" 512
run_target fuzz_shuffled_index "$oracle_seconds" 64
run_target fuzz_selection "$oracle_seconds" 96
exit "$status"
