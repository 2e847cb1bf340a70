# Sourced by the build scripts that compile without node-gyp (mingw-w64, zig).
#
#   compile_sources OBJDIR ARCH [zig] -- COMPILER... -- FLAGS...
#
# compiles every file that src/sources.json lists for ARCH, each with its own flags and then FLAGS,
# at most $JOBS at a time (default: every core), into OBJDIR, and leaves the objects in order in the
# array `objects`.
compile_sources() {
  local obj=$1 arch=$2 variant=
  shift 2
  [[ $1 == -- ]] || { variant=$1; shift; }
  shift
  local compiler=()
  while [[ $1 != -- ]]; do compiler+=("$1"); shift; done
  shift
  local jobs=${JOBS:-$(nproc)} n=0 source flags object
  [[ $jobs == max ]] && jobs=$(nproc)
  mkdir -p "$obj"
  node scripts/build-inputs.mjs flags "$arch" $variant >"$obj/sources.txt"
  objects=()
  while IFS=$'\t' read -r source flags; do
    object=$obj/$n-$(basename "${source%.*}").o
    objects+=("$object")
    n=$((n + 1))
    # shellcheck disable=SC2086  # the flags are words
    "${compiler[@]}" $flags "$@" -c "$source" -o "$object" &
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  done <"$obj/sources.txt"
  wait
  for object in "${objects[@]}"; do [[ -f $object ]] || { echo "compile_sources: a compile failed ($object)" >&2; return 1; }; done
}
