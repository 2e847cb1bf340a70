# Sourced by the .ci/ scripts: installs Debian packages that are missing, and npm packages into a
# tool folder, the same way everywhere.
#
#   need_debs PKG...               apt-get install of those not yet installed (one update per run)
#   need_npm_tools DIR SPEC...     npm install of SPECs into DIR (no scripts, no lock file)
#
# apt and dpkg refuse to run twice at once, and several scripts may install at the same time, so
# every apt-get here waits on one lock file.

VSHUFFLE_APT_LOCK=${VSHUFFLE_APT_LOCK:-/tmp/validator-shuffle-apt.lock}

need_debs() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  echo "installing Debian packages: ${missing[*]}"
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  (
    export DEBIAN_FRONTEND=noninteractive
    flock 9
    if [[ ! -f /tmp/validator-shuffle-apt.updated ]]; then
      "${sudo[@]}" apt-get update -qq && touch /tmp/validator-shuffle-apt.updated
    fi
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  ) 9>"$VSHUFFLE_APT_LOCK"
}

need_npm_tools() {
  local dir=$1
  shift
  mkdir -p "$dir"
  [[ -f $dir/package.json ]] || echo '{"name": "validator-shuffle-ci-tools", "private": true}' >"$dir/package.json"
  (cd "$dir" && npm install --ignore-scripts --no-save --no-package-lock --no-audit --no-fund "$@") >/dev/null
}
