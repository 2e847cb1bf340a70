#!/usr/bin/env bash
# Packs the package into DIR (default: the checkout) and prints the tarball's path. npm pack runs
# the prepack script, which builds the prebuilt binaries of targets.js (scripts/prebuilds.sh); with
# PREBUILDS_REUSE=1 it keeps the ones already in prebuilds/.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dest=$(mkdir -p "${1:-$repo}" && cd "${1:-$repo}" && pwd)
log=$(mktemp)
# A pack that fails half-way must not leave package.json without its prepare script.
trap 'rm -f "$log"; node "$repo/scripts/prebuild/manifest.js" restore' EXIT
if ! (cd "$repo" && npm pack --pack-destination "$dest") >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "npm pack failed" >&2
  exit 1
fi
echo "$dest/$(tail -n 1 "$log")"
