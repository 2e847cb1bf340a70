#!/usr/bin/env bash
# The speed chart of `npm run bench -- --chart`, rendered on 2^10 to 2^12 and read back: a
# well-formed SVG with a line per build, log axes and the CPU named (test/bench).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

node --test test/bench/chart.test.mjs
