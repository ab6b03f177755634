#!/usr/bin/env bash
# Installs what is needed and runs every check:
#   0. the format check: every tracked .cpp and .h file as .clang-format lays it out (clang-format-14;
#      FORMAT_CHECK=0 skips it);
#   1. one clang build with AddressSanitizer, UndefinedBehaviorSanitizer and fuzzing coverage
#      (build-test/): the whole test suite, and the fuzz targets;
#   2. each fuzz target for up to FUZZ_SECONDS (default 60; 0 skips) from its seed corpus;
#   3. a g++ ThreadSanitizer build of the unit tests (build-tsan/; TSAN=0 skips it) and its run.
# The ctest run of build 1 comes last, so the output ends with its summary. Arguments go to that
# ctest call (e.g. -R UserConfig). Editor tests need a display: run under xvfb-run where there is none.
# Each stage starts with a line "== <stage> (elapsed <time since the start>)".
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-machine.sh
source scripts/test-builds.sh

jobs="$(nproc)"
format_check="${FORMAT_CHECK:-1}"
fuzz_seconds="${FUZZ_SECONDS:-60}"
run_tsan="${TSAN:-1}"

stage() {
    printf '== %s (elapsed %dm%02ds)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60))
}
# A failed run says where it ended; a passing one ends with the test suite's own summary.
trap 'status=$?; [ "$status" = 0 ] || stage "end, exit status $status"' EXIT

if [ "$format_check" != 0 ]; then
    stage "format check (clang-format-14)"
    format_log="$(git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror --style=file 2>&1)" || {
        unformatted="$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<< "$format_log" | sort -u)"
        if [ -n "$unformatted" ]; then
            echo "$unformatted"
            echo "These files are not laid out as .clang-format says: run clang-format-14 -i on them."
        else
            echo "$format_log"
        fi
        exit 1
    }
fi

stage "build-test: clang, AddressSanitizer, UndefinedBehaviorSanitizer, fuzzing coverage"
build_sanitized_tests "$jobs"

if [ "$run_tsan" != 0 ]; then
    stage "build-tsan: g++, ThreadSanitizer, unit tests"
    build_tsan_tests "$jobs"
fi

# One fuzz target: new inputs go into a scratch folder; the checked-in seeds are only read. A crash,
# a hang (-timeout) or a leak ends the run with an error and leaves the input as build-test/<name>-*.
fuzz_one() {
    local fuzzer="$1" name seeds work log
    name="$(basename "$fuzzer")"
    seeds="tests/fuzz/corpus/$name"
    work="build-test/fuzz-corpus/$name"
    log="build-test/$name.log"
    mkdir -p "$work" "$seeds"
    # XML readers spend a third of their run on inputs up to their size cap (the large seeds),
    # the rest on short ones.
    local long_len=0 short_seconds="$fuzz_seconds" long_seconds=0 short_len=()
    case "$name" in
        UntrustedXmlFuzzer|UserConfigFuzzer|LinkedStateFuzzer) long_len=1048576 ;;
        PresetFileFuzzer) long_len=65537 ;;
    esac
    if [ "$long_len" != 0 ]; then
        long_seconds=$(( fuzz_seconds / 3 ))
        short_seconds=$(( fuzz_seconds - long_seconds ))
        short_len=(-max_len=4096)
    fi
    if "$fuzzer" -max_total_time="$short_seconds" "${short_len[@]}" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
            -artifact_prefix="build-test/$name-" "$work" "$seeds" > "$log" 2>&1 \
        && { [ "$long_seconds" = 0 ] || "$fuzzer" -max_total_time="$long_seconds" -max_len="$long_len" -timeout=25 \
            -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="build-test/$name-" "$work" "$seeds" >> "$log" 2>&1; }; then
        echo "== fuzzed $name for ${fuzz_seconds}s: $(grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" | tr -s ' ' | tr '\n' ' ')"
    else
        tail -n 80 "$log"
        echo "$name failed: see $log"
        return 1
    fi
}

if [ "$fuzz_seconds" != 0 ]; then
    stage "fuzzing"
    # As many targets at once as there are cores: each is one process. On a machine with few cores
    # each target gets a shorter run (at least 20 s), so fuzzing as a whole stays within about four
    # minutes; FUZZ_SECONDS is the most any target gets.
    fuzzers=(build-test/tests/fuzz/*Fuzzer)
    share=$(( 240 * jobs / ${#fuzzers[@]} ))
    [ "$share" -ge 20 ] || share=20
    [ "$share" -ge "$fuzz_seconds" ] || fuzz_seconds="$share"
    pids=()
    for fuzzer in "${fuzzers[@]}"; do
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
        fuzz_one "$fuzzer" &
        pids+=("$!")
    done
    failed=0
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
    done
    [ "$failed" = 0 ] || exit 1
fi

if [ "$run_tsan" != 0 ]; then
    stage "unit tests under ThreadSanitizer"
    TSAN_OPTIONS="$tsan_options" ctest --test-dir build-tsan --output-on-failure -j"$jobs"
fi

stage "test suite (AddressSanitizer, UndefinedBehaviorSanitizer)"
ctest --test-dir build-test --output-on-failure -j"$jobs" "$@"
