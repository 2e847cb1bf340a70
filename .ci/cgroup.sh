#!/usr/bin/env bash
# The CPU count under a real CPU quota: test/cpu-quota.test.mjs puts a child in a cgroup of its own
# with a quota of one, a half and two and a half CPUs, and checks the helper threads it starts.
# Where no cgroup can be made (not root, no cpu controller), the test says so and skips.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
node scripts/test.mjs test/cpu-quota.test.mjs
