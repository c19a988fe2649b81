#!/usr/bin/env bash
# Builds and runs Velmar's tests under the sanitizers (clang), then fuzzes the
# state and preset loaders:
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer: unit, host, editor and thread tests
#   build-tsan  ThreadSanitizer: the thread test (label tsan)
#   build-fuzz  libFuzzer + ASan + UBSan: each target for a fixed number of inputs
# Any report fails the run. Usage: scripts/sanitize.sh [asan] [tsan] [fuzz] (all by default).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmar-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export CC=clang-14 CXX=clang++-14
export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14
JOBS="${VELMAR_JOBS:-2}"

# Fuzzing: a fixed seed and a fixed number of inputs per target, chosen so that
# each run takes a minute or more on a two-core machine.
FUZZ_SEED=20240601
FUZZ_RUNS_state="${VELMAR_FUZZ_RUNS_STATE:-1000000}"
FUZZ_RUNS_preset="${VELMAR_FUZZ_RUNS_PRESET:-1000000}"

export ASAN_OPTIONS="detect_leaks=1"
# Only memory the X and font libraries keep for themselves, never ours or JUCE's (each entry says why).
export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitize/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/sanitize/tsan.supp"

configure() { # dir, cmake options...
    local dir=$1
    shift
    mkdir -p "$dir"
    cmake -S . -B "$dir" -G Ninja "$@" > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
}

build() { # dir, targets...
    local dir=$1
    shift
    nice -n 10 cmake --build "$dir" --parallel "$JOBS" --target "$@"
}

run_asan() {
    configure build-asan -DVELMAR_SANITIZE=address,undefined
    build build-asan all
    # The real-time tests replace malloc, free and pthread_mutex_lock themselves,
    # which is what the sanitizers' runtimes do: they cannot share a process, so
    # they are left out of sanitizer builds (cmake/VelmarSanitize.cmake).
    ctest --test-dir build-asan --output-on-failure --parallel 2 --timeout 900 \
        -E '^velmar_rt(_binary)?_tests_NOT_BUILT$'
}

run_tsan() {
    configure build-tsan -DVELMAR_SANITIZE=thread -DVELMAR_BUILD_TOOLS=OFF
    build build-tsan velmar_thread_tests
    ctest --test-dir build-tsan --output-on-failure --timeout 900 -L tsan
}

# One fuzz target: a fixed seed and number of inputs, new inputs into a scratch
# folder (the seeds in the repo stay as they are). Writes build-fuzz/<target>.log.
fuzz_start() { # target
    local target=$1 runs_var="FUZZ_RUNS_$1"
    local work=build-fuzz/work/$target artifacts=build-fuzz/artifacts/$target
    rm -rf "$work" "$artifacts"
    mkdir -p "$work" "$artifacts" build-fuzz/test-home
    # Fewer allocation stack frames and a smaller quarantine: a quarter more inputs per second.
    (cd build-fuzz/test-home && HOME=$PWD ASAN_OPTIONS="$ASAN_OPTIONS:malloc_context_size=4:quarantine_size_mb=16" \
        exec "$ROOT/build-fuzz/tests/fuzz/velmar_fuzz_$target" \
        -seed=$FUZZ_SEED -runs="${!runs_var}" -max_len=65536 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$ROOT/$artifacts/" "$ROOT/$work" "$ROOT/tests/fuzz/corpus/$target") > "build-fuzz/$target.log" 2>&1
}

# Prints the target's count and time; false when it stopped early or found something.
fuzz_report() { # target, exit status
    local target=$1 status=$2 runs_var="FUZZ_RUNS_$1"
    local log=build-fuzz/$target.log executed seconds
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    seconds=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
    echo "fuzz $target: ${executed:-0} executions in ${seconds:-?} s (seed $FUZZ_SEED, $(ls "build-fuzz/work/$target" | wc -l) new inputs)"
    if [ "$status" -ne 0 ] || [ "${executed:-0}" -lt "${!runs_var}" ]; then
        tail -60 "$log"
        echo "fuzz $target: FAILED (exit $status); the input is in build-fuzz/artifacts/$target"
        return 1
    fi
}

run_fuzz() {
    configure build-fuzz -DVELMAR_FUZZ=ON -DVELMAR_BUILD_TOOLS=OFF
    build build-fuzz velmar_fuzz_state velmar_fuzz_preset
    # One process per target, both at once (each is deterministic on its own).
    local state_status=0 preset_status=0
    fuzz_start state &
    local state_pid=$!
    fuzz_start preset &
    local preset_pid=$!
    wait $state_pid || state_status=$?
    wait $preset_pid || preset_status=$?

    local passed=0 failed=0
    if fuzz_report state $state_status; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    if fuzz_report preset $preset_status; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    echo "fuzz: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(asan tsan fuzz)
for step in "${steps[@]}"; do
    case $step in
        asan) run_asan ;;
        tsan) run_tsan ;;
        fuzz) run_fuzz ;;
        *) echo "unknown step: $step (asan, tsan, fuzz)"; exit 2 ;;
    esac
done
