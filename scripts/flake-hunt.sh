#!/usr/bin/env bash
# Hunts tests that fail only now and then: every test of a build, each run as a process of its own,
# many times, on busy cores. Not part of CI's run.
#
#   bash scripts/flake-hunt.sh <build folder> [runs] [test-name regex]
#
#   runs          runs per test (default 20)
#   regex         only the tests whose ctest name matches this extended regex, e.g. '^(Vst3|Clap)'
#   HUNT_CORES    cores to pin everything to (taskset list, e.g. 4-7; default: all of them)
#   SLOW_RUNS     runs of a test whose first run took over a minute (default 3)
#   HUNT_TIMEOUT  seconds a run may take before it counts as a failure (default 600)
#   HUNT_DISPLAYS virtual displays for the tests with a resource lock (default 3)
#
# Three runs per core go at once, beside one busy process per core that the script starts and always
# stops. Tests that hold a ctest RESOURCE_LOCK (the host tests: they drive a display's one pointer)
# run one at a time per display, on HUNT_DISPLAYS virtual displays of their own, each with its own
# queue. Each test first runs once; the remaining runs follow,
# the longest tests first. Each run is the test program itself with --gtest_filter, as ctest starts
# it, under the sanitizer settings of scripts/test-builds.sh. Prints each test that ever failed with
# its count and the log of its first failure; logs go to <build>/flake-hunt/ (emptied first). Exits
# non-zero if any run failed. Starts its own virtual display if there is none.
set -euo pipefail
cd "$(dirname "$0")/.."

# All of it in one block, read whole before it runs: editing this file during a hunt of hours
# changes nothing in that hunt.
{

if [ -z "${DISPLAY:-}" ]; then
    # -noreset: the window-manager atoms the tests create outlive the runs that made them.
    exec xvfb-run -a -s "-noreset -screen 0 1280x1024x24" bash "$0" "$@"
fi

usage() {
    echo "usage: $0 <build folder> [runs] [test-name regex]" >&2
    exit 2
}
[ $# -ge 1 ] && [ $# -le 3 ] || usage
build="${1%/}"
runs="${2:-20}"
pattern="${3:-}"
slow_runs="${SLOW_RUNS:-3}"
run_timeout="${HUNT_TIMEOUT:-600}"
display_count="${HUNT_DISPLAYS:-3}"
cores="${HUNT_CORES:-0-$(($(nproc --all) - 1))}"
[ -f "$build/CTestTestfile.cmake" ] || { echo "$build is not a build folder with tests" >&2; usage; }
[[ "$runs" =~ ^[1-9][0-9]*$ && "$slow_runs" =~ ^[1-9][0-9]*$ && "$display_count" =~ ^[1-9][0-9]*$ ]] || usage
build="$(cd "$build" && pwd)"

# The sanitizers' settings of the test command (harmless for a build without them).
source scripts/test-builds.sh
export TSAN_OPTIONS="$tsan_options"

core_count="$(taskset -c "$cores" nproc)"
slots=$((3 * core_count))
logs="$build/flake-hunt"
exec 9> "$build/flake-hunt.lock"
flock -n 9 || { echo "another flake hunt is running on $build" >&2; exit 2; }
rm -rf "$logs"
mkdir -p "$logs/runs"
results="$logs/results.txt" # one line per run: <status> <seconds> <run> <test>
: > "$results"

# The tests as ctest knows them: name, whether it holds a resource lock, working folder, command
# (its words separated by the unit separator, so that paths with spaces survive; none for a test
# program that is not built, whose one test ctest calls <program>_NOT_BUILT).
ctest --test-dir "$build" --show-only=json-v1 | jq -r '
    .tests[]
    | [ .name,
        (if any(.properties[]?; .name == "RESOURCE_LOCK") then "lock" else "free" end),
        ((.properties[]? | select(.name == "WORKING_DIRECTORY") | .value) // "."),
        ((.command // []) | join("\u001f")) ] | @tsv' > "$logs/tests.tsv"
if [ -n "$pattern" ]; then
    awk -F '\t' -v re="$pattern" '$1 ~ re' "$logs/tests.tsv" > "$logs/tests.tmp" || true
    mv "$logs/tests.tmp" "$logs/tests.tsv"
fi
test_count="$(wc -l < "$logs/tests.tsv")"
[ "$test_count" -gt 0 ] || { echo "no tests found in $build${pattern:+ matching $pattern} (not built?)" >&2; exit 2; }
if cut -f1 "$logs/tests.tsv" | grep -q '_NOT_BUILT$'; then
    echo "test programs of $build that are not built:" $(cut -f1 "$logs/tests.tsv" | sed -n 's/_NOT_BUILT$//p') >&2
    exit 2
fi

# On every exit: the busy processes, and on an early one (Ctrl-C, an error) also the queues and the
# test runs still going.
busy=()
descendants() { # <pid>: every process below it, from one snapshot of the process table
    ps -eo pid=,ppid= | awk -v root="$1" '
        { parent[$1] = $2 }
        END { for (p in parent) for (q = parent[p]; q > 1; q = parent[q]) if (q == root) { print p; break } }'
}
stop_all() {
    local left
    left="$(descendants $$)"
    [ -z "$left" ] || kill $left 2>/dev/null || true
    [ ${#busy[@]} = 0 ] || wait "${busy[@]}" 2>/dev/null || true
    busy=()
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# log_of <test> <run>: where a run's output goes. A value-parameterized test's ctest name goes on
# with "  # GetParam() = <its bytes>", too long for a file name: the gtest name before it is unique.
log_of() {
    local short="${1%%  # *}"
    echo "$logs/runs/${short//[^A-Za-z0-9._-]/_}.$2.log"
}

# run_once <test> <run>: one run of one test; appends its result line and keeps the log of a failure.
run_once() {
    local name="$1" run="$2" lock workdir command log start status=0
    IFS=$'\t' read -r _ lock workdir command < <(awk -F '\t' -v n="$name" '$1 == n' "$logs/tests.tsv")
    IFS=$'\x1f' read -r -a command <<< "$command"
    log="$(log_of "$name" "$run")"
    start="$(date +%s)"
    (cd "$workdir" && exec timeout -k 10 "$run_timeout" taskset -c "$cores" "${command[@]}") > "$log" 2>&1 || status=$?
    [ "$status" != 0 ] || rm -f "$log"
    echo "$status $(($(date +%s) - start)) $run $name" >> "$results"
}

# run_queue <file of test names> <slots>: each test once, then the remaining runs of each, the
# longest tests first, with at most <slots> runs at once.
run_queue() {
    local names="$1" width="$2" name seconds count run
    launch() {
        while [ "$(jobs -rp | wc -l)" -ge "$width" ]; do wait -n || true; done
        run_once "$1" "$2" &
    }
    while IFS= read -r name; do launch "$name" 1; done < "$names"
    wait
    while read -r seconds name; do
        count="$runs"
        [ "$seconds" -le 60 ] || count="$((slow_runs < runs ? slow_runs : runs))"
        for ((run = 2; run <= count; ++run)); do launch "$name" "$run"; done
    done < <(awk 'NR == FNR { wanted[$0]; next }
                  $3 == 1 { name = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", name); if (name in wanted) print $2, name }' \
                 "$names" "$results" | sort -rn)
    wait
}

awk -F '\t' '$2 == "free" { print $1 }' "$logs/tests.tsv" > "$logs/parallel.txt"
awk -F '\t' '$2 == "lock" { print $1 }' "$logs/tests.tsv" > "$logs/locked.txt"
# The locked tests, dealt out over the displays.
for ((d = 0; d < display_count; ++d)); do
    awk -v n="$display_count" -v d="$d" '(NR - 1) % n == d' "$logs/locked.txt" > "$logs/locked.$d.txt"
done

echo "== flake hunt: $test_count tests of $build, $runs runs each (${slow_runs} for tests over a minute)," \
    "cores $cores: $slots at once, and $(wc -l < "$logs/locked.txt") tests with a ctest resource lock" \
    "one at a time on each of $display_count displays"
start="$SECONDS"
for ((i = 0; i < core_count; ++i)); do
    taskset -c "$cores" bash -c 'while :; do :; done' &
    busy+=("$!")
done

# free_display: the number of a display that no server holds.
free_display() {
    local n=90
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    echo "$n"
}

queues=()
run_queue "$logs/parallel.txt" "$slots" &
queues+=("$!")
for ((d = 0; d < display_count; ++d)); do
    [ -s "$logs/locked.$d.txt" ] || continue
    number="$(free_display)"
    # -noreset: the window-manager atoms the tests create outlive the runs that made them.
    Xvfb ":$number" -noreset -nolisten tcp -screen 0 1280x1024x24 > "$logs/display.$d.log" 2>&1 &
    for ((wait_tenths = 0; wait_tenths < 100; ++wait_tenths)); do
        [ -e "/tmp/.X11-unix/X$number" ] && break
        sleep 0.1
    done
    [ -e "/tmp/.X11-unix/X$number" ] || { echo "virtual display :$number did not start" >&2; exit 2; }
    (export DISPLAY=":$number" && run_queue "$logs/locked.$d.txt" 1) &
    queues+=("$!")
done
wait "${queues[@]}"
kill "${busy[@]}"
wait "${busy[@]}" 2>/dev/null || true
busy=()

total_runs="$(wc -l < "$results")"
failed_runs="$(awk '$1 != 0' "$results" | wc -l)"
elapsed=$((SECONDS - start))
echo "== $test_count tests, $total_runs runs, $failed_runs failed runs, wall time $((elapsed / 60))m$((elapsed % 60))s"

# Per failing test: failures/runs, the exit status of its first failure and that run's log.
awk '{ name = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", name); total[name]++; if ($1 != 0) { failed[name]++; if (!(name in first)) first[name] = $3 " " $1 } }
     END { for (n in failed) print failed[n], total[n], first[n], n }' "$results" | sort -rn > "$logs/failed.txt"
while read -r failed total run status name; do
    log="$(log_of "$name" "$run")"
    reason="exit status $status"
    [ "$status" != 124 ] && [ "$status" != 137 ] || reason="timed out after ${run_timeout}s"
    echo "FAILED $failed of $total runs: ${name%%  # *} (first: $reason, $log)"
    grep -m 3 -E 'Failure|ERROR: |Sanitizer|Tracer|Assertion|terminate called|Segmentation' "$log" | cut -c1-200 | sed 's/^/    /' || true
done < "$logs/failed.txt"
[ "$failed_runs" = 0 ]
exit
}
