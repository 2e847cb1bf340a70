#!/usr/bin/env bash
# Builds the binaries the package carries into prebuilds/, one per row of targets.js, each with its
# row's build script; records their sizes and sampled bytes in prebuilds/record.json, which the
# loader checks them against; and makes the copy of binding.gyp that a build from source in the
# installed package starts from (src/addon.gyp). npm pack runs it (prepack); CI's qemu and wine
# suites use its binaries.
#
# Usage: bash scripts/prebuilds.sh [TARGET...]   (default: every row of targets.js)
#   PREBUILDS_REUSE=1  keep a target's binary that is already there (CI builds them once)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

declare -A files=() builds=()
all=()
while IFS=$'\t' read -r target file build; do
  all+=("$target")
  files[$target]=$file
  builds[$target]=$build
done < <(node -e 'for (const t of require("./targets.js")) console.log([t.target, t.file, t.build].join("\t"))')
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")
for target in "${targets[@]}"; do
  [[ -n ${files[$target]:-} ]] || { echo "unknown target $target (targets.js has: ${all[*]})" >&2; exit 1; }
done

# With binding.gyp's own time, so that builds that watch src/ (the WebAssembly one) see no change.
cp -p binding.gyp src/addon.gyp

for target in "${targets[@]}"; do
  start=$SECONDS
  if [[ ${PREBUILDS_REUSE:-} == 1 && -f ${files[$target]} ]]; then
    echo "$target: keeping ${files[$target]}"
    continue
  fi
  bash "${builds[$target]}" "${files[$target]}"
  echo "$target: built ${files[$target]} in $((SECONDS - start))s"
done
# What the loader checks each binary against before it opens it.
node scripts/prebuild/record.js
ls -l prebuilds/*/
