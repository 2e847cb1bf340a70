#!/usr/bin/env bash
# Builds the linux-x64 musl (Alpine) binary with zig c++.
#
# Usage: bash scripts/prebuild/linux-x64-musl.sh OUT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/musl.sh"
musl_build "$1" linux-x64-musl x64 x86_64-linux-musl
