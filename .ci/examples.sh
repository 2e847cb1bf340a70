#!/usr/bin/env bash
# The consensus-client recipe on validator-shuffle/consensus: examples/node/epoch.mjs run as a user
# runs it, on its synthetic state of 1,000,000 validators, then held to the consensus functions
# written out plainly over the JavaScript reference, with its TypeScript twin compiled and compared
# (test/examples). The example ships in the package, so it is what a user finds there.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

node examples/node/epoch.mjs
npm run test:examples
