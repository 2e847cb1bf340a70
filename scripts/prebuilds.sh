#!/usr/bin/env bash
# Builds the binaries the package carries into prebuilds/, and the copy of binding.gyp that a
# build from source in the installed package starts from (src/addon.gyp). npm pack runs it
# (prepack); CI's qemu and wine suites use its binaries.
#
#   linux-x64    prebuildify on this machine
#   linux-arm64  prebuildify with Debian's aarch64-linux-gnu cross compiler
#   win32-x64    scripts/prebuild/win32-x64.sh with mingw-w64
#
# Usage: bash scripts/prebuilds.sh [TARGET...]   (default: all three)
#   PREBUILDS_REUSE=1  keep a target's binary that is already there (CI builds them once)
# Node's headers come from the running Node.js installation (npm_config_nodedir), never the network.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
targets=("$@")
((${#targets[@]})) || targets=(linux-x64 linux-arm64 win32-x64)
export JOBS=${JOBS:-max}
if [[ -z ${npm_config_nodedir:-} ]]; then
  npm_config_nodedir=$(node -p 'require("path").resolve(process.execPath, "../..")')
  export npm_config_nodedir
fi
# prebuildify runs node-gyp from PATH, which npm's scripts have; outside them take npm's own.
if ! command -v node-gyp >/dev/null; then
  PATH=$(dirname "$(readlink -f "$(command -v npm)")")/node-gyp-bin:$PATH
fi
node_version=$(node -p process.versions.node)
prebuildify=(node "$repo/node_modules/prebuildify/bin.js" --napi --strip --tag-libc "--target=node@$node_version")

# With binding.gyp's own time, so that builds that watch src/ (the WebAssembly one) see no change.
cp -p binding.gyp src/addon.gyp

# prebuildify builds in ./build; a copy of the sources keeps the checkout's own build/ as it is.
prebuildify_in_copy() {
  local copy=$repo/build-prebuild/$1
  shift
  rm -rf "$copy"
  mkdir -p "$copy"
  cp -r package.json binding.gyp src "$copy/"
  (cd "$copy" && "${prebuildify[@]}" --out "$repo" "$@")
}

declare -A files=(
  [linux-x64]=prebuilds/linux-x64/validator-shuffle.glibc.node
  [linux-arm64]=prebuilds/linux-arm64/validator-shuffle.glibc.node
  [win32-x64]=prebuilds/win32-x64/validator-shuffle.node
)
for target in "${targets[@]}"; do
  start=$SECONDS
  if [[ ${PREBUILDS_REUSE:-} == 1 && -f ${files[$target]:-/nonexistent} ]]; then
    echo "$target: keeping ${files[$target]}"
    continue
  fi
  case $target in
    linux-x64)
      prebuildify_in_copy "$target"
      ;;
    linux-arm64)
      command -v aarch64-linux-gnu-g++ >/dev/null ||
        { echo "linux-arm64: aarch64-linux-gnu-g++ not found (Debian: g++-aarch64-linux-gnu)" >&2; exit 1; }
      CC=aarch64-linux-gnu-gcc CXX=aarch64-linux-gnu-g++ LINK=aarch64-linux-gnu-g++ AR=aarch64-linux-gnu-ar \
        PREBUILD_STRIP_BIN=aarch64-linux-gnu-strip prebuildify_in_copy "$target" --arch=arm64
      ;;
    win32-x64)
      bash scripts/prebuild/win32-x64.sh prebuilds/win32-x64/validator-shuffle.node
      ;;
    *)
      echo "unknown target $target (linux-x64, linux-arm64, win32-x64)" >&2
      exit 1
      ;;
  esac
  echo "$target: built in $((SECONDS - start))s"
done
ls -l prebuilds/*/
