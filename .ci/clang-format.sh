#!/usr/bin/env bash
# Every tracked C++ file laid out as .clang-format says, by Debian's clang-format 14 (another
# version lays some lines out differently). A file that differs fails the run, with the lines
# clang-format would change; `clang-format-14 -i FILE` rewrites it.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
# shellcheck source=lib/packages.sh
source .ci/lib/packages.sh
need_debs clang-format-14
mapfile -t files < <(git ls-files '*.cpp' '*.h')
clang-format-14 --dry-run -Werror "${files[@]}"
echo "clang-format: ${#files[@]} files as .clang-format lays them out"
