#!/usr/bin/env bash
# Builds the differential fuzzer (test/core/fuzz/fuzz_shuffle.cpp) with clang, under AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs it for a bounded time. Exits non-zero when it finds a
# divergence or a crash; the input that caused it is left in the build directory.
#
#   bash .ci/fuzz.sh [seconds, default 60]
#
# FUZZ_BUILD_DIR picks the build directory (default: build-native/fuzz in this checkout); its corpus/
# folder keeps the inputs found, so later runs start from them.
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

CXX=clang++ cmake -S "$repo/test/core" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVSHUFFLE_FUZZ=ON -DVSHUFFLE_TESTS=OFF -DVSHUFFLE_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_shuffle

mkdir -p "$build/corpus"
log="$build/fuzz.log"
echo "fuzz: running fuzz_shuffle for ${seconds} s"
status=0
"$build/fuzz_shuffle" -max_total_time="$seconds" -max_len=512 -print_final_stats=1 \
  -artifact_prefix="$build/" "$build/corpus" >"$log" 2>&1 || status=$?

# The final statistics are missing when the run stops on a crash; the last progress line has the count.
runs="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)"
[[ -n "$runs" ]] || runs="$(sed -nE 's/^#([0-9]+).*/\1/p' "$log" | tail -n 1)"
if ((status != 0)); then
  tail -n 40 "$log"
  ls "$build"/crash-* "$build"/timeout-* "$build"/oom-* 2>/dev/null || true
fi
echo "fuzz: ${runs:-0} runs, exit status ${status}"
exit "$status"
