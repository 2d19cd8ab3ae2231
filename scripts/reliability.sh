#!/usr/bin/env bash
# CI: the reliability steps after the plain and sanitizer suites.
#   1. fuzz   - the libFuzzer harnesses of build-clang (ASan+UBSan), each for
#               a bounded number of runs from a copy of its seed corpus, as
#               many at once as there are cores, the longest first;
#   2. memcheck - the plain tree's suite under valgrind memcheck, one
#               process per test binary (scripts/memcheck.py);
#   3. tsan   - the concurrency tests under ThreadSanitizer (its build folder
#               always builds the tests, whatever the cache says).
# The trees are those of scripts/test.sh (scripts/ci_builds.sh), built here
# if it did not run. Runs all three, or those named as arguments; exits
# non-zero when any fails.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

steps=("$@")
[ "${#steps[@]}" -eq 0 ] && steps=(fuzz memcheck tsan)

bash scripts/setup.sh clang-14 libclang-rt-14-dev valgrind || exit 1

# shellcheck source=ci_builds.sh
source scripts/ci_builds.sh
jobs=$ci_jobs
failed=()

# Runs per harness; -max_total_time guards the CI budget if a run slows down.
# FUZZ_SCALE multiplies the runs for a longer session by hand. The names
# stand longest first (seconds on one core, in the comment).
fuzz_names=(pack_parms_fuzzer parms_fuzzer pack_fuzzer cursor_fuzzer store_fuzzer config_fuzzer)
declare -A fuzz_runs=([store_fuzzer]=30000 [parms_fuzzer]=200000 [cursor_fuzzer]=60000
                      [pack_fuzzer]=300000 [pack_parms_fuzzer]=200000 [config_fuzzer]=1000000)
declare -A fuzz_corpus=([store_fuzzer]=store [parms_fuzzer]=parms [cursor_fuzzer]=cursor
                        [pack_fuzzer]=pack [pack_parms_fuzzer]=pack_parms [config_fuzzer]=config)
declare -A fuzz_dict=([store_fuzzer]=fuzz/store.dict [parms_fuzzer]="" [cursor_fuzzer]=fuzz/store.dict
                      [pack_fuzzer]="" [pack_parms_fuzzer]="" [config_fuzzer]="")
fuzz_max_time=${FUZZ_MAX_TIME:-300}
fuzz_scale=${FUZZ_SCALE:-1}
fuzz_dir=build-clang
fuzz_work=$fuzz_dir/fuzz-work

# One harness from a fresh copy of its corpus; its log and a one-line
# result land in fuzz_work.
fuzz_one() {
    local name=$1
    local work="$fuzz_work/${fuzz_corpus[$name]}" log="$fuzz_work/$name.log"
    rm -rf "$work" && mkdir -p "$work"
    cp "fuzz/corpus/${fuzz_corpus[$name]}/"* "$work/"
    # Room for every seed and for it to grow: twice the largest, at least 4 KiB.
    local largest max_len
    largest=$(stat -c %s "fuzz/corpus/${fuzz_corpus[$name]}/"* | sort -n | tail -1)
    max_len=$((2 * largest > 4096 ? 2 * largest : 4096))
    local args=(-runs="$((fuzz_runs[$name] * fuzz_scale))" -max_len="$max_len"
                -max_total_time="$fuzz_max_time"
                -rss_limit_mb=2560 -artifact_prefix="$fuzz_work/$name-")
    [ -n "${fuzz_dict[$name]}" ] && args+=(-dict="${fuzz_dict[$name]}")
    echo "fuzz: $name ${args[*]}"
    # Allocations above 256 MiB fail as they would on a device, so that a
    # damaged file asking for huge buffers takes the allocation-failure path.
    LD_LIBRARY_PATH="$root/$fuzz_dir/lib:$root/$fuzz_dir/lib/xml" HILOG_LEVEL=N \
    ASAN_OPTIONS=verify_asan_link_order=0:max_allocation_size_mb=256:allocator_may_return_null=1:detect_leaks=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$fuzz_dir/bin/$name" "${args[@]}" "$work" >"$log" 2>&1
    local rc=$? runs
    runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 runs in \2 s/p' "$log" | tail -1)
    if [ "$rc" -ne 0 ]; then
        echo "$name: FAILED (exit $rc) after ${runs:-unknown runs}; see $log" >"$fuzz_work/$name.result"
    else
        echo "$name: ${runs:-no count}, no crash, max_len $max_len, corpus $(ls "$work" | wc -l) inputs" \
            >"$fuzz_work/$name.result"
    fi
}

run_fuzz() {
    if ! grep -q 'add_subdirectory(fuzz)' CMakeLists.txt; then
        echo "fuzz: the top-level CMakeLists.txt does not add fuzz/ (ALGCHAIN_FUZZ)"
        return 1
    fi
    configure_clang || return 1
    cmake --build "$fuzz_dir" -j "$jobs" --target "${fuzz_names[@]}" || return 1
    mkdir -p "$fuzz_work"
    rm -f "$fuzz_work"/*.result
    # As many harnesses at once as there are cores, the longest first.
    local name running=0
    for name in "${fuzz_names[@]}"; do
        if [ "$running" -ge "$jobs" ]; then
            wait -n
            running=$((running - 1))
        fi
        fuzz_one "$name" &
        running=$((running + 1))
    done
    wait
    local status=0 report="$root/ci-reports/fuzz.txt"
    echo "fuzz executions:"
    for name in "${fuzz_names[@]}"; do
        local result
        result=$(cat "$fuzz_work/$name.result" 2>/dev/null || echo "$name: FAILED (no result)")
        echo "  $result"
        if [[ "$result" == *FAILED* ]]; then
            status=1
            mkdir -p "$root/ci-reports"
            { echo "--- $result"; tail -n 60 "$fuzz_work/$name.log"; } | tee -a "$report"
        fi
    done
    return "$status"
}

run_memcheck() {
    configure_plain || return 1
    cmake --build build -j "$jobs" || return 1
    # Left out: the tests that carry their own allocator, which valgrind
    # replaces (alloc_fail, process_alloc, pack_alloc, the tool's tool_alloc
    # sweeps), and the tests that run the compiler, cmake scripts or an
    # install rather than our code;
    # the strict-seccomp period test, whose child valgrind's own system
    # calls would kill; the two concurrency tests, whose threads churn the
    # registries against builders and broadcasts: valgrind runs threads one
    # at a time, and a churning thread can starve the others for minutes
    # (ThreadSanitizer and the ASan suite run them).
    local exclude='^((alloc_fail|process_alloc|pack_alloc|tool_alloc|tool_alloc_sweep)[./]|header_c11_check$|exported_symbols$|hilog_section$|install_consumer$|module_skeleton_standalone$|lint|realtime\.periods_make_no_system_call_under_strict_seccomp$|chain_e2e\.concurrent_chains_and_registry_changes$|pre_manage\.concurrent_registration_and_broadcasts_lose_nothing$)'
    mkdir -p "$root/ci-reports"
    python3 scripts/memcheck.py build "$root/tests/valgrind.supp" "$jobs" "$exclude" \
        "$root/ci-reports/memcheck.txt"
}

run_tsan() {
    local dir=build-tsan
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALGCHAIN_SANITIZE=thread \
        -DALGCHAIN_TESTS=ON -DALGCHAIN_BENCH=OFF "${ci_flags[@]}" "${ci_launcher[@]}" >/dev/null ||
        return 1
    # tool_batch_test starts the tool, built here with the sanitizer too, on
    # a batch of calls on four threads.
    cmake --build "$dir" -j "$jobs" --target chain_e2e_test pre_manage_test audio_xml_parser \
        tool_batch_test || return 1
    local tests='^(chain_e2e\.concurrent_chains_and_registry_changes|pre_manage\.concurrent_registration_and_broadcasts_lose_nothing|tool_batch\.parallel_calls_match_one_at_a_time)$'
    # Fails unless every test ran: a renamed test must not pass unnoticed.
    local listed
    listed=$(ctest --test-dir "$dir" -N -R "$tests" | sed -n 's/^Total Tests: //p')
    if [ "$listed" != "3" ]; then
        echo "tsan: expected 3 concurrency tests, found ${listed:-none}"
        return 1
    fi
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_ctest "$dir" tsan -R "$tests" --repeat until-fail:3
}

for step in "${steps[@]}"; do
    echo "=== reliability: $step"
    case "$step" in
    fuzz) run_fuzz || failed+=(fuzz) ;;
    memcheck) run_memcheck || failed+=(memcheck) ;;
    tsan) run_tsan || failed+=(tsan) ;;
    *) echo "unknown step $step"; failed+=("$step") ;;
    esac
done

if [ "${#failed[@]}" -ne 0 ]; then
    echo "reliability: FAILED: ${failed[*]}"
    exit 1
fi
echo "reliability: all steps passed"
