#!/usr/bin/env bash
# Installs the packed tarball into a fresh project with npm, pnpm, yarn and bun, with no compiler on
# PATH and default settings, and runs the smoke suite from each install. Fails when an install
# exits non-zero, runs or asks to approve a script, builds anything, or the smoke suite fails.
#
# Usage: bash .ci/package-managers.sh TARBALL
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/.ci/lib/packages.sh"
tarball=$(readlink -f "$1")

PNPM_VERSION=12.30.1
YARN_VERSION=1.22.22
BUN_VERSION=1.5.0
# Bun 1.5 has no build for CPUs without AVX2; its last baseline build is 1.4.5.
bun_package=@oven/bun-linux-x64
if ! grep -qw avx2 /proc/cpuinfo; then bun_package=@oven/bun-linux-x64-baseline BUN_VERSION=1.4.5; fi

tools=$repo/.cache/package-managers
need_npm_tools "$tools" "pnpm@$PNPM_VERSION" "yarn@$YARN_VERSION" "$bun_package@$BUN_VERSION"
work=$(mktemp -d "${TMPDIR:-/tmp}/package-managers.XXXXXX")
trap 'rm -rf "$work"' EXIT

# node and the package managers, but no compiler, make or python.
bare=$work/bin
mkdir -p "$bare"
for tool in node sh; do ln -s "$(command -v "$tool")" "$bare/$tool"; done
ln -s "$(command -v npm)" "$bare/npm"
printf '#!/bin/sh\nexec node %s "$@"\n' "$tools/node_modules/pnpm/bin/pnpm.mjs" >"$bare/pnpm"
printf '#!/bin/sh\nexec node %s "$@"\n' "$tools/node_modules/yarn/bin/yarn.js" >"$bare/yarn"
ln -s "$tools/node_modules/$bun_package/bin/bun" "$bare/bun"
chmod +x "$bare/pnpm" "$bare/yarn"
for tool in cc c++ gcc g++ clang clang++ make python3; do
  if PATH=$bare command -v "$tool" >/dev/null; then echo "$tool is reachable from the stripped PATH" >&2; exit 1; fi
done

failed=0
for manager in npm pnpm yarn bun; do
  project=$work/$manager
  mkdir -p "$project"
  echo '{"name": "install-check", "version": "1.0.0", "private": true, "type": "module"}' >"$project/package.json"
  case $manager in
    npm) install=(npm install --no-audit --no-fund "$tarball") ;;
    pnpm) install=(pnpm add --store-dir "$work/pnpm-store" "$tarball") ;;
    yarn) install=(yarn add --cache-folder "$work/yarn-cache" --no-progress "file:$tarball") ;;
    bun) install=(bun add "$tarball") ;;
  esac
  log=$work/$manager.log
  status=0
  (cd "$project" && env -i HOME="$work/home-$manager" PATH="$bare" "${install[@]}") >"$log" 2>&1 || status=$?
  problems=()
  ((status == 0)) || problems+=("install exited with $status")
  # What each manager prints when it runs, skips or blocks a dependency's script.
  if grep -iE 'ignored build|approve-builds|blocked [0-9]+ postinstall|install script|node-gyp|lifecycle|^> ' "$log" >"$log.flagged"; then
    problems+=("install mentions a script: $(head -n 1 "$log.flagged")")
  fi
  installed=$project/node_modules/validator-shuffle
  [[ ! -e $installed/build ]] || problems+=("something was built in the installed package")
  mkdir -p "$project/test" "$project/fixtures"
  cp -r "$repo/test/smoke" "$repo/test/reference" "$project/test/"
  cp "$repo"/test/fixtures/shuffle_*.json "$project/fixtures/"
  if ((${#problems[@]} == 0)); then
    (cd "$project" && env PATH="$bare" node test/smoke/smoke.mjs --fixtures="$project/fixtures" --backend=native) >"$log.smoke" 2>&1 ||
      problems+=("smoke: $(grep -E '^not ok|passed,' "$log.smoke" | tr '\n' ' ' || true)")
  fi
  if ((${#problems[@]})); then
    failed=1
    echo "$manager: FAIL: $(IFS=';'; echo "${problems[*]}")"
    sed 's/^/    /' "$log" | tail -n 30
    [[ -f $log.smoke ]] && sed 's/^/    /' "$log.smoke" | grep -A12 '^    not ok' | head -n 40
  else
    echo "$manager $(cd "$project" && PATH=$bare $manager --version 2>/dev/null | head -n 1): installed without a script, smoke $(grep -E '^[0-9]+ passed,' "$log.smoke" || true)"
  fi
done
exit $failed
