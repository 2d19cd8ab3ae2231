#!/usr/bin/env bash
# CI: the reliability steps after the plain and sanitizer suites.
#   1. fuzz   - the libFuzzer harnesses of fuzz/ under ASan+UBSan, each for a
#               bounded number of runs from a copy of its seed corpus;
#   2. memcheck - the whole test suite once under valgrind memcheck;
#   3. tsan   - the concurrency tests under ThreadSanitizer (its build folder
#               always builds the tests, whatever the cache says).
# Runs all three, or those named as arguments; exits non-zero when any fails.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

steps=("$@")
[ "${#steps[@]}" -eq 0 ] && steps=(fuzz memcheck tsan)

bash scripts/setup.sh clang-14 libclang-rt-14-dev valgrind || exit 1

jobs=${JOBS:-$(nproc)}
failed=()

# Runs per harness; -max_total_time guards the CI budget if a run slows down.
# FUZZ_SCALE multiplies the runs for a longer session by hand.
fuzz_names=(store_fuzzer parms_fuzzer cursor_fuzzer pack_fuzzer pack_parms_fuzzer config_fuzzer)
declare -A fuzz_runs=([store_fuzzer]=30000 [parms_fuzzer]=200000 [cursor_fuzzer]=60000
                      [pack_fuzzer]=300000 [pack_parms_fuzzer]=200000 [config_fuzzer]=1000000)
declare -A fuzz_corpus=([store_fuzzer]=store [parms_fuzzer]=parms [cursor_fuzzer]=cursor
                        [pack_fuzzer]=pack [pack_parms_fuzzer]=pack_parms [config_fuzzer]=config)
declare -A fuzz_dict=([store_fuzzer]=fuzz/store.dict [parms_fuzzer]="" [cursor_fuzzer]=fuzz/store.dict
                      [pack_fuzzer]="" [pack_parms_fuzzer]="" [config_fuzzer]="")
fuzz_max_time=${FUZZ_MAX_TIME:-300}
fuzz_scale=${FUZZ_SCALE:-1}

run_fuzz() {
    local dir=build-fuzz rt
    if ! grep -q 'add_subdirectory(fuzz)' CMakeLists.txt; then
        echo "fuzz: the top-level CMakeLists.txt does not add fuzz/ (ALGCHAIN_FUZZ)"
        return 1
    fi
    rt=$(clang-14 -print-runtime-dir)
    # One shared ASan runtime for the executables and the shared libraries
    # they load, so that the libraries link with their undefined checks.
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DALGCHAIN_FUZZ=ON -DALGCHAIN_SANITIZE=address -DALGCHAIN_TESTS=OFF -DALGCHAIN_BENCH=OFF \
        -DCMAKE_SHARED_LINKER_FLAGS=-shared-libasan \
        "-DCMAKE_EXE_LINKER_FLAGS=-shared-libasan -Wl,-rpath,$rt" >/dev/null || return 1
    cmake --build "$dir" -j "$jobs" --target "${fuzz_names[@]}" || return 1

    local status=0 name
    local summary=()
    for name in "${fuzz_names[@]}"; do
        local work="$dir/fuzz-work/${fuzz_corpus[$name]}" log="$dir/fuzz-work/$name.log"
        rm -rf "$work" && mkdir -p "$work"
        cp "fuzz/corpus/${fuzz_corpus[$name]}/"* "$work/"
        # Room for every seed and for it to grow: twice the largest, at least 4 KiB.
        local largest max_len
        largest=$(stat -c %s "fuzz/corpus/${fuzz_corpus[$name]}/"* | sort -n | tail -1)
        max_len=$((2 * largest > 4096 ? 2 * largest : 4096))
        local args=(-runs="$((fuzz_runs[$name] * fuzz_scale))" -max_len="$max_len"
                    -max_total_time="$fuzz_max_time"
                    -rss_limit_mb=2560 -artifact_prefix="$dir/fuzz-work/$name-")
        [ -n "${fuzz_dict[$name]}" ] && args+=(-dict="${fuzz_dict[$name]}")
        echo "fuzz: $name ${args[*]}"
        # Allocations above 256 MiB fail as they would on a device, so that a
        # damaged file asking for huge buffers takes the allocation-failure path.
        LD_LIBRARY_PATH="$root/$dir/lib:$root/$dir/lib/xml" HILOG_LEVEL=N \
        ASAN_OPTIONS=verify_asan_link_order=0:max_allocation_size_mb=256:allocator_may_return_null=1:detect_leaks=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
            "$dir/bin/$name" "${args[@]}" "$work" >"$log" 2>&1
        local rc=$?
        local runs
        runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 runs in \2 s/p' "$log" | tail -1)
        if [ "$rc" -ne 0 ]; then
            status=1
            summary+=("$name: FAILED (exit $rc) after ${runs:-unknown runs}; see $log")
            tail -n 60 "$log"
        else
            summary+=("$name: ${runs:-no count}, no crash, max_len $max_len, corpus $(ls "$work" | wc -l) inputs")
        fi
    done
    echo "fuzz executions:"
    printf '  %s\n' "${summary[@]}"
    return "$status"
}

run_memcheck() {
    local dir=build-valgrind
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALGCHAIN_TESTS=ON -DALGCHAIN_BENCH=OFF \
        >/dev/null || return 1
    cmake --build "$dir" -j "$jobs" || return 1
    # ctest's memcheck mode reads its tool from this file.
    cat >"$dir/DartConfiguration.tcl" <<EOF
SourceDirectory: $root
BuildDirectory: $root/$dir
MemoryCheckCommand: $(command -v valgrind)
MemoryCheckCommandOptions: --tool=memcheck --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect --track-origins=yes --num-callers=30 --gen-suppressions=all
MemoryCheckSuppressionFile: $root/tests/valgrind.supp
EOF
    # Left out: the binaries that carry their own allocator, which valgrind
    # replaces (alloc_fail, process_alloc, pack_alloc), and the tests that
    # run the compiler, cmake scripts or an install rather than our code;
    # the strict-seccomp period test, whose child valgrind's own system
    # calls would kill.
    local exclude='^((alloc_fail|process_alloc|pack_alloc)[./]|header_c11_check$|exported_symbols$|hilog_section$|install_consumer$|module_skeleton_standalone$|lint|realtime\.periods_make_no_system_call_under_strict_seccomp$)'
    ctest --test-dir "$dir" -T memcheck -j "$jobs" -E "$exclude" --output-on-failure \
        --timeout 600
}

run_tsan() {
    local dir=build-tsan
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALGCHAIN_SANITIZE=thread \
        -DALGCHAIN_TESTS=ON -DALGCHAIN_BENCH=OFF >/dev/null || return 1
    cmake --build "$dir" -j "$jobs" --target chain_e2e_test pre_manage_test audio_xml_parser || return 1
    local tests='^(chain_e2e\.concurrent_chains_and_registry_changes|pre_manage\.concurrent_registration_and_broadcasts_lose_nothing)$'
    # Fails unless both tests ran: a renamed test must not pass unnoticed.
    local listed
    listed=$(ctest --test-dir "$dir" -N -R "$tests" | sed -n 's/^Total Tests: //p')
    if [ "$listed" != "2" ]; then
        echo "tsan: expected 2 concurrency tests, found ${listed:-none}"
        return 1
    fi
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest --test-dir "$dir" -R "$tests" --output-on-failure --repeat until-fail:3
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
