#!/usr/bin/env bash
# Cross-builds the win32-x64 binary with mingw-w64 (posix threads), since node-gyp and prebuildify
# build for Windows only on Windows. Sources and per-file flags come from src/sources.json. Node-API is
# linked through a delay-load import library made from node-api-headers' .def file, resolved by
# src/binding/win32_delay_load.cpp to the host executable, whatever its name. libstdc++, libgcc and
# winpthread are linked in, so the binary imports only KERNEL32 and msvcrt; the guards of
# function-local statics and the per-thread exception record are scripts/prebuild/win32_cxx_runtime.cpp's,
# on Win32 calls, since libstdc++'s bring in winpthreads' thread cancellation.
# test/win32-binary.test.mjs reads the result.
#
# Usage: bash scripts/prebuild/win32-x64.sh [OUT]   (default prebuilds/win32-x64/validator-shuffle.node)
# Needs the Debian packages g++-mingw-w64-x86-64-posix and binutils-mingw-w64-x86-64, and
# node-api-headers (a devDependency).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$repo"
out=${1:-prebuilds/win32-x64/validator-shuffle.node}
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
dlltool=${MINGW_DLLTOOL:-x86_64-w64-mingw32-dlltool}
strip=${MINGW_STRIP:-x86_64-w64-mingw32-strip}
for tool in "$cxx" "$dlltool" "$strip"; do
  command -v "$tool" >/dev/null ||
    { echo "win32-x64: $tool not found (Debian: g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)" >&2; exit 1; }
done
headers=$(node -p 'require("path").dirname(require.resolve("node-api-headers/package.json"))')
obj=build-win32-x64
rm -rf "$obj"
mkdir -p "$obj" "$(dirname "$out")"

"$dlltool" --input-def "$headers/def/node_api.def" --dllname node.exe --output-delaylib "$obj/node_api_delay.a"

source scripts/prebuild/compile.sh
compile_sources "$obj" x64 -- "$cxx" -- -fno-exceptions -DBUILDING_NODE_EXTENSION -D_WIN32_WINNT=0x0601 \
  -ffunction-sections -fdata-sections -isystem "$headers/include"

# Before libstdc++, so that its own of these and the winpthreads objects they need stay out.
"$cxx" -O2 -Wall -Wextra -Werror -fno-exceptions -D_WIN32_WINNT=0x0601 -c scripts/prebuild/win32_cxx_runtime.cpp \
  -o "$obj/win32_cxx_runtime.o"

"$cxx" -shared -o "$out" "${objects[@]}" "$obj/win32_cxx_runtime.o" "$obj/node_api_delay.a" \
  -static -static-libgcc -static-libstdc++ -Wl,--gc-sections -Wl,--exclude-all-symbols -ldelayimp
"$strip" --strip-unneeded "$out"
imports=$(x86_64-w64-mingw32-objdump -p "$out" | sed -n 's/^\s*DLL Name: //p' | sort -u | tr '\n' ' ')
echo "win32-x64: $out, $(stat -c %s "$out") bytes, imports: $imports"
