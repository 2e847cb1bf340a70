#!/usr/bin/env bash
# Builds the linux-arm64 musl (Alpine) binary with zig c++.
#
# Usage: bash scripts/prebuild/linux-arm64-musl.sh OUT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/musl.sh"
musl_build "$1" linux-arm64-musl arm64 aarch64-linux-musl
