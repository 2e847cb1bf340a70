#!/usr/bin/env bash
# The concurrency test of the core (test/core/concurrency_test.cpp: many shuffles at once, and the
# kernels' first use from several threads) built with ThreadSanitizer; a data race fails the run.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TSAN_BUILD_DIR:-$repo/build-native/tsan}
cmake -S "$repo/test/core" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVSHUFFLE_TSAN=ON >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target concurrency_tests
# Alone in its process, so that no earlier test has made the kernels' first use already.
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} "$build/concurrency_tests"
