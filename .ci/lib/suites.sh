# Sourced by the .ci/ scripts that run the node:test suite on a runtime this machine cannot start
# directly (another architecture under qemu-user, another C library through its loader, Windows
# under wine), several runs at once.
#
#   suite_host WRAPPER COMMAND...   writes WRAPPER, a script that runs COMMAND with its arguments,
#                                   and WRAPPER.cjs, a module that points process.execPath at it:
#                                   preloaded (suite_preload), it sends every child process the tests
#                                   start through COMMAND too
#   suite_preload WRAPPER           exports the variables that preload WRAPPER.cjs in Node.js
#                                   (NODE_OPTIONS) and Bun (BUN_OPTIONS)
#   suite_start LABEL LOG CMD...    runs CMD in the background, its output to LOG
#   suite_finish                    waits for every run started, prints each one's totals (the TAP
#                                   closing lines in its log) and the failures; returns 1 if any failed

suite_host() {
  local wrapper=$1
  shift
  mkdir -p "$(dirname "$wrapper")"
  {
    echo '#!/bin/sh'
    printf 'exec'
    printf ' %q' "$@"
    printf ' "$@"\n'
  } >"$wrapper"
  chmod +x "$wrapper"
  printf 'process.execPath = %s;\n' "$(node -p 'JSON.stringify(process.argv[1])' "$wrapper")" >"$wrapper.cjs"
}

suite_preload() {
  # Bun would install a module it cannot find from npm on the fly: a missing one must stay missing.
  export NODE_OPTIONS="--require $1.cjs" BUN_OPTIONS="--preload=$1.cjs --no-install"
}

suite_labels=()
suite_logs=()
suite_pids=()
suite_start() {
  local label=$1 log=$2
  shift 2
  suite_labels+=("$label")
  suite_logs+=("$log")
  "$@" >"$log" 2>&1 &
  suite_pids+=($!)
}

suite_finish() {
  local failed=0 i status
  for i in "${!suite_pids[@]}"; do
    status=0
    wait "${suite_pids[$i]}" || status=$?
    echo "${suite_labels[$i]}: $(grep -E '^# (tests|pass|fail|skipped) ' "${suite_logs[$i]}" | tr '\n' ' ')"
    if ((status != 0)); then
      failed=1
      grep -E -A20 '^not ok|^\(fail\)' "${suite_logs[$i]}" || tail -n 40 "${suite_logs[$i]}"
    fi
  done
  suite_labels=() suite_logs=() suite_pids=()
  return $failed
}
