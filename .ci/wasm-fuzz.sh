#!/usr/bin/env bash
# The random-argument fuzz (test/fuzz/api-fuzz.mjs) on the WebAssembly build: views of every kind,
# buffers grown between calls and after async calls returned, each call against the reference.
#
#   bash .ci/wasm-fuzz.sh [SECONDS]    (default 30)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
VALIDATOR_SHUFFLE_FORCE_WASM=1 exec node test/fuzz/api-fuzz.mjs --seconds "${1:-30}"
