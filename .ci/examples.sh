#!/usr/bin/env bash
# The README's consensus-client recipe: examples/node/epoch.mjs run as a user runs it, on its
# synthetic state of 1,000,000 validators, then held to the consensus functions written out plainly
# over the JavaScript reference, with its TypeScript twin compiled and compared (test/examples).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

node examples/node/epoch.mjs
npm run test:examples
