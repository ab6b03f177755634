# Sourced by test.sh and stress.sh: configures and builds the two test builds with the compiler cache.
#   build-test/: clang with AddressSanitizer, UndefinedBehaviorSanitizer and fuzzing coverage; every
#                program (unit tests, host tests, fuzz targets, the plug-in modules they load), linked
#                with lld (it links its two dozen large programs in about half the time of ld);
#   build-tsan/: g++ with ThreadSanitizer; the unit test program only.
# Both keep line tables only, which is all a sanitizer's report needs for its file and line: full
# debug information doubles g++'s compile time (clang's gains little, the framework's a fifth), and
# the ThreadSanitizer build's -O1 saves g++ a further quarter.
source "$(dirname "${BASH_SOURCE[0]}")/ccache-env.sh"

test_build_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# build_sanitized_tests <jobs>
build_sanitized_tests() {
    cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DQUILLMORA_SANITIZE=ON -DQUILLMORA_FUZZ=ON "${test_build_launcher[@]}" \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
        -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld \
        -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld
    cmake --build build-test -j"$1"
}

# build_tsan_tests <jobs>
build_tsan_tests() {
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
        -DQUILLMORA_TSAN=ON "${test_build_launcher[@]}" \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
    cmake --build build-tsan --target QuillmoraTests -j"$1"
}

# The sanitizers' settings for the test runs: the first report ends the program with an error.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
tsan_options="halt_on_error=1:second_deadlock_stack=1"
