#!/usr/bin/env bash
# Cross-compiles the core and its GoogleTest suite for arm64 and runs it under qemu-user, on a
# Debian x86-64 machine. qemu's default arm64 CPU has the SHA2 extension, so the ARMv8 SHA-256
# kernel runs along with the portable one and the NEON code.
#
#   bash .ci/arm64-core.sh [extra gtest arguments]
#
# ARM64_BUILD_DIR picks the build directory (default: build-native/arm64-core in this checkout).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ARM64_BUILD_DIR:-$repo/build-native/arm64-core}"
# shellcheck source=lib/packages.sh
source "$repo/.ci/lib/packages.sh"
sysroot=/usr/aarch64-linux-gnu

# --- tools, installed only when missing ---
need_debs g++-aarch64-linux-gnu qemu-user cmake googletest

# --- build ---
cmake -S "$repo/test/core" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$repo/test/core/toolchain-aarch64.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)" --target core_tests

# --- run ---
log="$build/core_tests.log"
echo "arm64-core: running core_tests under qemu-aarch64 (CPU ${QEMU_CPU:-default})"
status=0
qemu-aarch64 -L "$sysroot" "$build/core_tests" --gtest_color=no "$@" 2>&1 | tee "$log" || status=$?

# Each compiled SHA-256 kernel has a parameterised suite that is skipped when it cannot run here.
echo "arm64-core: SHA-256 kernels on this CPU:"
sed -nE 's#^\[ +(OK|SKIPPED|FAILED) +\] Compiled/KernelTest\.MatchesReferenceForEveryTailSizeAndCount/([A-Za-z0-9_]+).*#\2 \1#p' "$log" |
  while read -r name result; do
    case "$result" in
      OK) echo "  $name: usable, matches the reference" ;;
      SKIPPED) echo "  $name: not usable here" ;;
      *) echo "  $name: FAILED" ;;
    esac
  done
exit "$status"
