#!/usr/bin/env bash
# Builds the linux-arm64 glibc binary with prebuildify and Debian's aarch64-linux-gnu cross compiler.
#
# Usage: bash scripts/prebuild/linux-arm64-glibc.sh OUT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/prebuildify.sh"
prebuildify_cross "$1" linux-arm64-glibc arm64 aarch64-linux-gnu
