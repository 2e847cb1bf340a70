#!/usr/bin/env bash
# The README's bundler recipes, tested: an ESM app and a CommonJS app that use validator-shuffle
# from the packed tarball, bundled by esbuild and by webpack; node_modules is then deleted and each
# bundle must run and print the same shuffle as the unbundled app. One bundle then loses its binary
# and must say that it is a bundle without its binary and how to fix it. Also checks the package's
# type declarations with @arethetypeswrong/cli.
#
# Usage: bash .ci/bundlers.sh TARBALL
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/.ci/lib/packages.sh"
tarball=$(readlink -f "$1")
tools=$repo/.cache/bundlers
need_npm_tools "$tools" esbuild@0.28.2 webpack@5.114.1 webpack-cli@6 node-loader@2.1.0 @arethetypeswrong/cli@0.18.5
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

const seed = new Uint8Array(32).fill(7);
console.log(shuffleList(Uint32Array.from({ length: 20 }, (_, i) => i), seed, SHUFFLE_ROUNDS_MAINNET).join(','));
JS
cat >app.cjs <<'JS'
const { shuffleList, SHUFFLE_ROUNDS_MAINNET } = require('validator-shuffle');

const seed = new Uint8Array(32).fill(7);
console.log(shuffleList(Uint32Array.from({ length: 20 }, (_, i) => i), seed, SHUFFLE_ROUNDS_MAINNET).join(','));
JS
cat >webpack.config.cjs <<'JS'
const path = require('node:path');

module.exports = (env) => ({
  mode: 'production',
  target: 'node',
  entry: `./${env.entry}`,
  output: { path: path.resolve(__dirname, env.out), filename: 'main.js' },
  module: { rules: [{ test: /\.node$/, loader: 'node-loader' }] },
  resolveLoader: { modules: [process.env.LOADERS] },
  // The loader of a build from source and the WebAssembly build are looked up at run time.
  ignoreWarnings: [/Critical dependency|Can't resolve '\.\/wasm\/index\.cjs'/],
});
JS
expected=$(node app.mjs)
[[ $(node app.cjs) == "$expected" ]] || { echo "the CommonJS and ESM apps disagree" >&2; exit 1; }

banner="import { createRequire } from 'node:module'; const require = createRequire(import.meta.url);"
"$esbuild" app.mjs --bundle --platform=node --format=esm --loader:.node=copy --outdir=dist/esbuild-esm \
  --out-extension:.js=.mjs "--banner:js=$banner" --log-level=error
"$esbuild" app.cjs --bundle --platform=node --loader:.node=copy --outdir=dist/esbuild-cjs --log-level=error
for entry in app.mjs app.cjs; do
  LOADERS=$tools/node_modules "${webpack[@]}" --config webpack.config.cjs --env "entry=$entry" \
    --env "out=dist/webpack-${entry#app.}" >"$work/webpack-$entry.log" 2>&1 ||
    { tail -n 30 "$work/webpack-$entry.log"; exit 1; }
done
rm -rf node_modules

failed=0
for bundle in dist/esbuild-esm/app.mjs dist/esbuild-cjs/app.js dist/webpack-mjs/main.js dist/webpack-cjs/main.js; do
  got=$(node "$bundle" 2>&1) || true
  if [[ $got == "$expected" ]]; then
    echo "$bundle: runs without node_modules ($(ls "$(dirname "$bundle")" | grep -c '\.node$') .node files beside it)"
  else
    echo "$bundle: FAIL: $got"
    failed=1
  fi
done

# A bundle whose binaries were not deployed with it says so.
rm dist/esbuild-cjs/*.node
message=$(node dist/esbuild-cjs/app.js 2>&1) || true
if grep -q 'inside a bundle that does not carry its binary' <<<"$message" && grep -q -- '--loader:.node=copy' <<<"$message"; then
  echo "dist/esbuild-cjs without its binary: says it is a bundle without its binary, and how to fix it"
else
  echo "dist/esbuild-cjs without its binary: FAIL: $message"
  failed=1
fi

# Types per condition: ESM imports are not typed as CommonJS, for node16 and bundler resolution.
if node "$tools/node_modules/@arethetypeswrong/cli/dist/index.js" "$tarball" --format table-flipped >"$work/attw.log" 2>&1; then
  echo "@arethetypeswrong/cli: no problems"
else
  cat "$work/attw.log"
  failed=1
fi
exit $failed
