# Sourced by .ci/run: timed sections, and lanes of them that run at the same time.
#
#   section TITLE...       ends the current section (printing its duration) and starts the next
#   lane NAME FUNCTION...  runs FUNCTION with its arguments in the background as the lane NAME: its
#                          output goes to $ci_logs/NAME.log, printed whole by lanes_wait, and each of
#                          its sections' starts and ends is shown on the console as it happens,
#                          under the lane's name. A lane stops at its first failure, as the run does.
#                          With CI_LANES=0 (the default on fewer than 8 cores) a lane runs in the
#                          foreground instead, its output straight to the console.
#   lanes_wait             waits for the lanes started (by this shell), prints their logs in the
#                          order they were started, and returns 1 if any failed
#   lanes_summary          the EXIT trap: waits for the lanes still running, then prints every
#                          section's duration, lane by lane
#
# The durations are collected in $ci_logs/durations, one line per section, from every lane.

ci_logs=${CI_LOGS:-$PWD/build-ci}
rm -rf "$ci_logs"
mkdir -p "$ci_logs"
: >"$ci_logs/durations"
if [[ -z ${CI_LANES:-} ]]; then
  CI_LANES=1
  (($(nproc) >= 8)) || CI_LANES=0
fi
# The console, for the lanes' progress lines while their output goes to their logs.
exec 3>&1
# Interrupted, the run ends its lanes too (lanes_summary then reports what ran).
trap 'lanes_stop; exit 130' INT
trap 'lanes_stop; exit 143' TERM

lane_name=
section_name=
section_start=$SECONDS
lane_names=()
lane_pids=()

# With an argument (the exit status the section ended with), a failed section is marked so.
section_done() {
  [[ -n $section_name ]] || return 0
  local took=$((SECONDS - section_start)) label=$section_name
  [[ -z $lane_name ]] || label="[$lane_name] $section_name"
  ((${1:-0} == 0)) || label="$label (FAILED)"
  printf '=== %s: %ds\n' "$section_name" "$took"
  [[ -z $lane_name || $CI_LANES == 0 ]] || printf '=== %s: %ds\n' "$label" "$took" >&3
  printf '%5ds  %s\n' "$took" "$label" >>"$ci_logs/durations"
  section_name=
}

section() {
  section_done
  section_name=$*
  section_start=$SECONDS
  printf '\n=== %s ===\n' "$*"
  [[ -z $lane_name || $CI_LANES == 0 ]] || printf '=== [%s] %s ===\n' "$lane_name" "$*" >&3
}

lane() {
  local name=$1
  shift
  section_done
  if [[ $CI_LANES == 0 ]]; then
    local outer=$lane_name
    lane_name=$name
    "$@"
    section_done
    lane_name=$outer
    return 0
  fi
  # Job control gives the lane a process group of its own, which lanes_stop can end whole, and
  # keeps SIGINT from being ignored in it, as it is in background jobs without. Its input is
  # /dev/null, as a background job's is without job control: a read from the terminal would
  # stop it.
  set -m
  (
    set +m
    lane_name=$name section_name= lane_names=() lane_pids=() lane_start=$SECONDS
    trap 'section_done $?; lanes_wait_quietly; lane_done' EXIT
    trap 'lanes_stop; exit 143' TERM
    "$@"
  ) </dev/null >"$ci_logs/$name.log" 2>&1 &
  set +m
  lane_names+=("$name")
  lane_pids+=($!)
  printf '=== [%s] started, its output in %s\n' "$name" "$ci_logs/$name.log"
}

lane_done() {
  printf '%5ds  [%s] the whole lane\n' "$((SECONDS - lane_start))" "$lane_name" >>"$ci_logs/durations"
}

# Ends every lane started here, each with the processes it started (nested lanes end theirs).
lanes_stop() {
  local pid
  for pid in "${lane_pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
}

# A lane that stops early still waits for the lanes it started, so that none outlives the run.
lanes_wait_quietly() {
  local pid
  for pid in "${lane_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}

lanes_wait() {
  section_done
  local failed=0 i status
  for i in "${!lane_pids[@]}"; do
    status=0
    wait "${lane_pids[$i]}" || status=$?
    printf '\n=== [%s] output ===\n' "${lane_names[$i]}"
    cat "$ci_logs/${lane_names[$i]}.log"
    if ((status == 0)); then
      printf '=== [%s] passed\n' "${lane_names[$i]}"
    else
      printf '=== [%s] FAILED (exit status %d)\n' "${lane_names[$i]}" "$status"
      failed=1
    fi
  done
  lane_names=() lane_pids=()
  return $failed
}

lanes_summary() {
  local status=$?
  section_done "$status"
  ((${#lane_pids[@]} == 0)) || lanes_wait || status=1
  printf '\n=== durations (total %ds, exit status %d)\n' "$SECONDS" "$status"
  cat "$ci_logs/durations"
  exit "$status"
}
