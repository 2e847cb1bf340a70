#!/usr/bin/env bash
# Builds the linux-ppc64 (little-endian POWER8 and later, Node's ppc64) glibc binary with prebuildify
# and Debian's powerpc64le-linux-gnu cross compiler.
#
# Usage: bash scripts/prebuild/linux-ppc64-glibc.sh OUT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/prebuildify.sh"
prebuildify_cross "$1" linux-ppc64-glibc ppc64 powerpc64le-linux-gnu
