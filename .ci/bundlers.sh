#!/usr/bin/env bash
# The README's bundler recipes, tested: an ESM app and a CommonJS app that use validator-shuffle
# from the packed tarball, bundled by esbuild and by webpack; node_modules is then deleted and each
# bundle must run and print the same shuffle as the unbundled app, on the native binary. Each bundle
# then loses its binaries: with the .wasm files copied beside it, it must run on the WebAssembly build
# (and warn that it does); without them, it must say that it is a bundle without its binary and how
# to fix it. Rollup and Vite SSR keep the package external, as docs/bundling.md says, and must run
# from node_modules, and from a folder of the package and its dependencies alone on the WebAssembly
# build. Also checks the package's type declarations with @arethetypeswrong/cli.
#
# Usage: bash .ci/bundlers.sh TARBALL
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/.ci/lib/packages.sh"
tarball=$(readlink -f "$1")
# Not .cache/bundlers, where the browser test keeps its own versions: each install would remove the
# other's, and the two may run at once.
tools=$repo/.cache/bundler-recipes
need_npm_tools "$tools" esbuild@0.28.2 webpack@5.114.1 webpack-cli@6 node-loader@2.1.0 @arethetypeswrong/cli@0.18.5 \
  rollup@4.71.1 vite@8.3.8
# esbuild's binary comes in its platform package; its install script only checks for it.
esbuild=$tools/node_modules/@esbuild/linux-x64/bin/esbuild
webpack=(node "$tools/node_modules/webpack-cli/bin/cli.js")
work=$(mktemp -d "${TMPDIR:-/tmp}/bundlers.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/app"
cd "$work/app"
echo '{"name": "bundled-app", "version": "1.0.0", "private": true}' >package.json
npm install --no-audit --no-fund "$tarball" >"$work/install.log" 2>&1 || { tail -n 20 "$work/install.log"; exit 1; }
cat >app.mjs <<'JS'
import { shuffleList, SHUFFLE_ROUNDS_MAINNET } from 'validator-shuffle';
import loaded from 'validator-shuffle/loaded';

const seed = new Uint8Array(32).fill(7);
console.log(shuffleList(Uint32Array.from({ length: 20 }, (_, i) => i), seed, SHUFFLE_ROUNDS_MAINNET).join(','));
console.log(loaded.backend);
JS
cat >app.cjs <<'JS'
const { shuffleList, SHUFFLE_ROUNDS_MAINNET } = require('validator-shuffle');
const loaded = require('validator-shuffle/loaded');

const seed = new Uint8Array(32).fill(7);
console.log(shuffleList(Uint32Array.from({ length: 20 }, (_, i) => i), seed, SHUFFLE_ROUNDS_MAINNET).join(','));
console.log(loaded.backend);
JS
cat >webpack.config.cjs <<'JS'
const path = require('node:path');

module.exports = (env) => ({
  mode: 'production',
  target: 'node',
  entry: `./${env.entry}`,
  output: { path: path.resolve(__dirname, env.out), filename: 'main.js' },
  module: { rules: [{ test: /\.node$/, loader: 'node-loader' }] },
  // The CommonJS builds of the dependencies: emnapi's bundler build does not run under target node.
  resolve: { conditionNames: ['node', 'require', 'default'] },
  resolveLoader: { modules: [process.env.LOADERS] },
  // The loader of a build from source is looked up at run time.
  ignoreWarnings: [/Critical dependency/],
});
JS
cat >rollup.config.mjs <<'JS'
export default {
  input: 'app.mjs',
  output: { dir: 'dist/rollup', format: 'esm', entryFileNames: '[name].mjs' },
  external: [/^validator-shuffle(\/|$)/],
};
JS
cat >vite.config.mjs <<'JS'
export default {
  logLevel: 'warn',
  ssr: { noExternal: true, external: ['validator-shuffle'] },
  build: { ssr: 'app.mjs', outDir: 'dist/vite', rollupOptions: { output: { entryFileNames: '[name].mjs' } } },
};
JS
expected=$(node app.mjs)
[[ $(node app.cjs) == "$expected" ]] || { echo "the CommonJS and ESM apps disagree" >&2; exit 1; }
[[ $(tail -n 1 <<<"$expected") == native ]] || { echo "the unbundled app did not load the native binary: $expected" >&2; exit 1; }
shuffled=$(head -n 1 <<<"$expected")

banner="import { createRequire } from 'node:module'; import { dirname } from 'node:path'; \
import { fileURLToPath } from 'node:url'; const require = createRequire(import.meta.url); \
const __dirname = dirname(fileURLToPath(import.meta.url));"
"$esbuild" app.mjs --bundle --platform=node --format=esm --loader:.node=copy --outdir=dist/esbuild-esm \
  --out-extension:.js=.mjs "--banner:js=$banner" --log-level=error
"$esbuild" app.cjs --bundle --platform=node --loader:.node=copy --outdir=dist/esbuild-cjs --log-level=error
for entry in app.mjs app.cjs; do
  LOADERS=$tools/node_modules "${webpack[@]}" --config webpack.config.cjs --env "entry=$entry" \
    --env "out=dist/webpack-${entry#app.}" >"$work/webpack-$entry.log" 2>&1 ||
    { tail -n 30 "$work/webpack-$entry.log"; exit 1; }
done
# The two that keep the package external run from node_modules.
node "$tools/node_modules/rollup/dist/bin/rollup" -c rollup.config.mjs --silent
node "$tools/node_modules/vite/bin/vite.js" build --config vite.config.mjs >"$work/vite.log" 2>&1 ||
  { tail -n 30 "$work/vite.log"; exit 1; }
failed=0
for bundle in dist/rollup/app.mjs dist/vite/app.mjs; do
  got=$(node "$bundle" 2>&1) || true
  if [[ $got == "$expected" ]]; then
    echo "$bundle: runs with validator-shuffle kept external"
  else
    echo "$bundle: FAIL: $got"
    failed=1
  fi
done
# Kept external, the package is shipped beside the bundle with its own dependencies, which the
# WebAssembly fallback loads: with those alone, and no binary that loads, the bundle still runs.
for bundle in dist/rollup/app.mjs dist/vite/app.mjs; do
  shipped=$(mktemp -d "$work/shipped.XXXXXX")
  cp -r "$(dirname "$bundle")" "$shipped/dist"
  mkdir -p "$shipped/node_modules/@emnapi"
  cp -r node_modules/validator-shuffle node_modules/tslib "$shipped/node_modules/"
  cp -r node_modules/@emnapi/core node_modules/@emnapi/runtime node_modules/@emnapi/wasi-threads "$shipped/node_modules/@emnapi/"
  rm -rf "$shipped/node_modules/validator-shuffle/prebuilds"
  got=$(node "$shipped/dist/$(basename "$bundle")" 2>"$work/stderr") || true
  if [[ $got == "$shuffled"$'\n'wasm ]]; then
    echo "$bundle with the package and its dependencies beside it, without binaries: runs on the WebAssembly build"
  else
    echo "$bundle with the package and its dependencies beside it, without binaries: FAIL: $got $(head -c 600 "$work/stderr")"
    failed=1
  fi
done
rm -rf node_modules

bundles=(dist/esbuild-esm/app.mjs dist/esbuild-cjs/app.js dist/webpack-mjs/main.js dist/webpack-cjs/main.js)
for bundle in "${bundles[@]}"; do
  got=$(node "$bundle" 2>&1) || true
  if [[ $got == "$expected" ]]; then
    echo "$bundle: runs without node_modules ($(ls "$(dirname "$bundle")" | grep -c '\.node$') .node files beside it)"
  else
    echo "$bundle: FAIL: $got"
    failed=1
  fi
done

# Without its binaries, each bundle runs on the WebAssembly build once the .wasm files sit beside it,
# and says that the WebAssembly build stands in; without those either, it says what it lacks.
wasm_files=$(mktemp -d "$work/wasm.XXXXXX")
tar -xzf "$tarball" -C "$wasm_files" package/wasm
for bundle in "${bundles[@]}"; do
  dir=$(dirname "$bundle")
  rm "$dir"/*.node
  cp "$wasm_files"/package/wasm/*.wasm "$dir/"
  got=$(node "$bundle" 2>"$work/stderr") || true
  if [[ $got == "$shuffled"$'\n'wasm ]] && grep -q VALIDATOR_SHUFFLE_WASM_FALLBACK "$work/stderr"; then
    echo "$bundle without its binaries, with the .wasm files: runs on the WebAssembly build, with the warning"
  else
    echo "$bundle without its binaries, with the .wasm files: FAIL: $got $(grep -m 8 -E 'validator-shuffle|Error' "$work/stderr" | cut -c1-300)"
    failed=1
  fi
  rm "$dir"/*.wasm
  # To a file: an uncaught error prints the minified source line, more than a pipe takes before exit.
  node "$bundle" >"$work/message" 2>&1 || true
  message=$(grep -E '^(Error: )?validator-shuffle|^(Cause|Let|To carry) ' "$work/message" || true)
  if grep -q 'inside a bundle that does not carry its binary' <<<"$message" && grep -q -- '--loader:.node=copy' <<<"$message"; then
    echo "$bundle without its binaries or the .wasm files: says it is a bundle without its binary, and how to fix it"
  else
    echo "$bundle without its binaries or the .wasm files: FAIL: $message"
    failed=1
  fi
done

# Types per condition: ESM imports are not typed as CommonJS, for node16 and bundler resolution.
if node "$tools/node_modules/@arethetypeswrong/cli/dist/index.js" "$tarball" --format table-flipped >"$work/attw.log" 2>&1; then
  echo "@arethetypeswrong/cli: no problems"
else
  cat "$work/attw.log"
  failed=1
fi
exit $failed
