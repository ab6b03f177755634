#!/usr/bin/env bash
# The whole test suite under load, several rounds in a row: bash scripts/stress.sh [rounds] (default 5).
# Builds build-test/ (AddressSanitizer, UndefinedBehaviorSanitizer) and build-tsan/ (ThreadSanitizer)
# as scripts/test.sh does, then runs per round both suites pinned to the cores in STRESS_CORES
# (default 0,1) while as many busy processes as there are such cores load them. Prints per round the
# time and the pass/fail counts of each suite, then a summary; exits non-zero if any test failed in
# any round. Logs: build-test/stress/cores-<cores>/, so runs on disjoint core sets can go side by side. Not part of CI's run; starts its own virtual display if none.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-noreset -screen 0 1280x1024x24" bash "$0" "$@"
fi

rounds="${1:-5}"
cores="${STRESS_CORES:-0,1}"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [rounds]" >&2; exit 2; }

bash scripts/setup-machine.sh
source scripts/test-builds.sh
build_sanitized_tests "$(nproc)"
build_tsan_tests "$(nproc)"

core_count="$(taskset -c "$cores" nproc)"
logs="build-test/stress/cores-${cores//,/-}"
mkdir -p "$logs"

busy_pids=()
stop_busy() {
    if [ ${#busy_pids[@]} -gt 0 ]; then
        kill "${busy_pids[@]}" 2>/dev/null || true
        wait "${busy_pids[@]}" 2>/dev/null || true
    fi
    busy_pids=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < core_count; ++i)); do
    taskset -c "$cores" bash -c 'while :; do :; done' &
    busy_pids+=("$!")
done

# run_suite <name> <build folder> <log>: one ctest run on the stress cores; prints
# "<name> <passed>/<total> passed, <failed> failed, <seconds> s" and fails if a test failed.
run_suite() {
    local name="$1" build="$2" log="$3" start status=0 passed total failed
    start="$SECONDS"
    taskset -c "$cores" ctest --test-dir "$build" --output-on-failure -j"$core_count" > "$log" 2>&1 || status=$?
    total="$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)"
    failed="$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)"
    total="${total:-0}"
    failed="${failed:-0}"
    passed=$((total - failed))
    printf '  %-5s %d/%d passed, %d failed, %d s\n' "$name" "$passed" "$total" "$failed" $((SECONDS - start))
    if [ "$status" != 0 ] || [ "$failed" != 0 ] || [ "$total" = 0 ]; then
        sed -n '/The following tests FAILED/,$p' "$log" | sed 's/^/    /'
        echo "    see $log"
        return 1
    fi
}

failed_rounds=0
summary=()
for ((round = 1; round <= rounds; ++round)); do
    echo "== round $round of $rounds (cores $cores, $core_count busy processes)"
    start="$SECONDS"
    ok=1
    TSAN_OPTIONS="$tsan_options" run_suite TSan build-tsan "$logs/round-$round-tsan.log" || ok=0
    run_suite ASan build-test "$logs/round-$round-asan.log" || ok=0
    [ "$ok" = 1 ] || failed_rounds=$((failed_rounds + 1))
    summary+=("round $round: $([ "$ok" = 1 ] && echo passed || echo FAILED) in $(((SECONDS - start) / 60))m$(((SECONDS - start) % 60))s")
    echo "  ${summary[-1]}"
done

echo "== summary: $((rounds - failed_rounds)) of $rounds rounds passed"
printf '  %s\n' "${summary[@]}"
[ "$failed_rounds" = 0 ]
