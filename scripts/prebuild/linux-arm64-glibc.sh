#!/usr/bin/env bash
# Builds the linux-arm64 glibc binary with prebuildify and Debian's aarch64-linux-gnu cross compiler.
#
# Usage: bash scripts/prebuild/linux-arm64-glibc.sh OUT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/prebuildify.sh"
command -v aarch64-linux-gnu-g++ >/dev/null ||
  { echo "linux-arm64-glibc: aarch64-linux-gnu-g++ not found (Debian: g++-aarch64-linux-gnu)" >&2; exit 1; }
CC=aarch64-linux-gnu-gcc CXX=aarch64-linux-gnu-g++ LINK=aarch64-linux-gnu-g++ AR=aarch64-linux-gnu-ar \
  PREBUILD_STRIP_BIN=aarch64-linux-gnu-strip prebuildify_to "$1" linux-arm64-glibc --arch=arm64
