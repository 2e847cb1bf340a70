# Sourced by the build scripts of the linux-musl targets.
#
#   musl_build OUT NAME ARCH ZIG_TARGET
#
# builds the add-on for Node's ARCH with zig c++ for ZIG_TARGET (x86_64-linux-musl, ...): the files
# and flags of src/sources.json, linked against musl's libc.so alone, with the C++ runtime (zig's
# libc++) inside. Alpine has no C++ runtime unless a package asks for one, and a binary that brought
# its own must not offer it to the process, so only the entry points are exported
# (src/binding/exports.map). zig's shared-library link registers no call that would run the
# binary's static destructors when it is unloaded; -z nodelete keeps it loaded to the end instead,
# so nothing runs code that is gone (musl never unloads a library anyway; glibc would, after a
# worker that alone had loaded it).
source "$(dirname "${BASH_SOURCE[0]}")/zig.sh"
source "$(dirname "${BASH_SOURCE[0]}")/compile.sh"

musl_build() {
  local out=$1 name=$2 arch=$3 target=$4
  cd "$repo"
  local headers obj=build-prebuild/$name
  headers=$(node -p 'require("path").dirname(require.resolve("node-api-headers/package.json"))')
  rm -rf "$obj"
  mkdir -p "$obj" "$(dirname "$out")"
  compile_sources "$obj" "$arch" zig -- "$zig" c++ -target "$target" -- -DBUILDING_NODE_EXTENSION -fPIC \
    -ffunction-sections -fdata-sections -isystem "$headers/include"
  "$zig" c++ -target "$target" -shared -fPIC -o "$out" "${objects[@]}" \
    -Wl,--version-script=src/binding/exports.map -Wl,-z,nodelete -Wl,--gc-sections -s
  echo "$name: $out, $(stat -c %s "$out") bytes"
}
