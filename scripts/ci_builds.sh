# Sourced by the CI scripts: the build trees their steps share, so that a
# tree is configured the same way by every step that uses it and built once.
#   build        GCC, plain: the suite, the benchmarks, the lint tests and,
#                under valgrind, the memcheck step;
#   build-clang  clang-14 with AddressSanitizer and UndefinedBehaviorSanitizer,
#                its thread-safety analysis an error: the suite again and the
#                libFuzzer harnesses (the library, stand-ins and pack carry
#                the fuzzers' coverage marks, which cost the suite little).
# ccache serves the compilers where it is installed; every tree is built
# with line tables for its debug information (ci_flags).
ci_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ci_jobs=${JOBS:-$(nproc)}
ci_launcher=()
if command -v ccache >/dev/null 2>&1; then
  ci_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # One cache for every clone of the tree: paths below the root are hashed
  # as relative ones, and the working folder is left out of the hash.
  export CCACHE_BASEDIR=$ci_root CCACHE_NOHASHDIR=true
fi

# Line tables (-g1) rather than full debug information: the sanitizers',
# valgrind's and gdb's backtraces name function, file and line all the same,
# the hardening check finds the compiler's flags in it, and a build costs a
# quarter less.
ci_flags=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
          "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

configure_plain() {
  cmake -S "$ci_root" -B "$ci_root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${ci_flags[@]}" "${ci_launcher[@]}" "$@" >/dev/null
}

configure_clang() {
  local rt
  rt=$(clang-14 -print-runtime-dir)
  # One shared ASan runtime for the executables and the shared libraries
  # they load, so that the modules link with their undefined checks.
  CC=clang-14 CXX=clang++-14 cmake -S "$ci_root" -B "$ci_root/build-clang" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALGCHAIN_SANITIZE=address -DALGCHAIN_FUZZ=ON \
    -DALGCHAIN_BENCH=OFF -DCMAKE_CXX_FLAGS=-Wthread-safety \
    -DCMAKE_SHARED_LINKER_FLAGS=-shared-libasan \
    "-DCMAKE_EXE_LINKER_FLAGS=-shared-libasan -Wl,-rpath,$rt" "${ci_flags[@]}" "${ci_launcher[@]}" \
    "$@" >/dev/null
}

# The sanitizers' settings for whatever runs in build-clang.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# ctest over a tree, its results also as JUnit in ci-reports/ (which .ci/run
# reads back to name the failed tests at the end of the log).
run_ctest() {
  local dir=$1 report=$2
  shift 2
  mkdir -p "$ci_root/ci-reports"
  ctest --test-dir "$dir" --output-on-failure --output-junit "$ci_root/ci-reports/$report.xml" "$@"
}
