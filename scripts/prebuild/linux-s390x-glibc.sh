#!/usr/bin/env bash
# Builds the linux-s390x (big-endian IBM Z) glibc binary with prebuildify and Debian's
# s390x-linux-gnu cross compiler.
#
# Usage: bash scripts/prebuild/linux-s390x-glibc.sh OUT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/prebuildify.sh"
prebuildify_cross "$1" linux-s390x-glibc s390x s390x-linux-gnu
