# Sourced by the build scripts of the targets that prebuildify builds (node-gyp on binding.gyp).
#
#   prebuildify_to OUT NAME [PREBUILDIFY ARGS...]
#
# builds a copy of the sources in build-prebuild/NAME, so that the checkout's own build/ stays as it
# is, and copies the one binary made there to OUT. CC, CXX and the other variables node-gyp reads
# pick the compiler. Node's headers come from the running Node.js installation (npm_config_nodedir),
# never the network.
#
#   prebuildify_cross OUT NAME ARCH TRIPLE
#
# does the same with Debian's cross compiler for TRIPLE (g++-TRIPLE) for Node's ARCH.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export JOBS=${JOBS:-max}
if [[ -z ${npm_config_nodedir:-} ]]; then
  npm_config_nodedir=$(node -p 'require("path").resolve(process.execPath, "../..")')
  export npm_config_nodedir
fi
# prebuildify runs node-gyp from PATH, which npm's scripts have; outside them take npm's own.
if ! command -v node-gyp >/dev/null; then
  PATH=$(dirname "$(readlink -f "$(command -v npm)")")/node-gyp-bin:$PATH
fi

prebuildify_to() {
  local out=$1 name=$2
  shift 2
  local copy=$repo/build-prebuild/$name
  rm -rf "$copy"
  mkdir -p "$copy"
  (cd "$repo" && cp -r package.json binding.gyp src "$copy/")
  (cd "$copy" && node "$repo/node_modules/prebuildify/bin.js" --napi --strip --tag-libc \
    "--target=node@$(node -p process.versions.node)" --out "$copy/out" "$@")
  local made=("$copy"/out/prebuilds/*/*.node)
  ((${#made[@]} == 1)) || { echo "$name: prebuildify made ${#made[@]} binaries: ${made[*]}" >&2; return 1; }
  mkdir -p "$(dirname "$repo/$out")"
  cp "${made[0]}" "$repo/$out"
}

prebuildify_cross() {
  local out=$1 name=$2 arch=$3 triple=$4
  command -v "$triple-g++" >/dev/null ||
    { echo "$name: $triple-g++ not found (Debian: g++-$triple)" >&2; return 1; }
  CC=$triple-gcc CXX=$triple-g++ LINK=$triple-g++ AR=$triple-ar PREBUILD_STRIP_BIN=$triple-strip \
    prebuildify_to "$out" "$name" "--arch=$arch"
}
