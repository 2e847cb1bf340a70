#!/usr/bin/env bash
# Builds the linux-x64 glibc binary with prebuildify on this machine.
#
# Usage: bash scripts/prebuild/linux-x64-glibc.sh OUT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/prebuildify.sh"
prebuildify_to "$1" linux-x64-glibc
