/*
 * The instruction-set paths of the pack's kernels, and the one the modules
 * take.
 *
 * Each kernel source (a module's *_kernels.cpp, pack_stream_kernels.cpp) is
 * compiled once per path the build makes for the target, with that path's
 * flags and PACK_ISA naming it: on x86-64 "sse2" (the baseline, for every
 * x86-64 CPU) and "avx2"; on AArch64 "neon" alone; elsewhere "generic".
 * Everything the kernel headers define lands in the namespace
 * pack::PACK_ISA, so that the inline functions and templates of two paths
 * never merge at link time (the linker would keep one, perhaps the AVX2
 * one for the SSE2 caller); a using-directive makes them pack's own names.
 * Code built without PACK_ISA is on the baseline path.
 *
 * The path is chosen once per module library, at its first set-config: the
 * best the CPU runs (by cpuid, with the operating system saving the AVX
 * registers), unless the environment variable ALGCHAIN_CPU names one that
 * it runs ("sse2", "avx2", "neon"). A name the CPU cannot run, or an
 * unknown one, leaves the automatic choice. Every path gives the same bits:
 * the kernels are the same source, the flags add no fused multiply-add and
 * no reassociation.
 */
#ifndef ALG_PACK_CPU_H
#define ALG_PACK_CPU_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#define PACK_X86_64 1
#define PACK_BASELINE_ISA sse2
#elif defined(__aarch64__)
#define PACK_BASELINE_ISA neon
#else
#define PACK_BASELINE_ISA generic
#endif
#ifndef PACK_ISA
#define PACK_ISA PACK_BASELINE_ISA
#endif

namespace pack {

// The code of this translation unit's path, reached from pack itself.
// (Not an inline namespace: the namespaces of the other paths are opened
// here too, for their tables, and an inline one may not be reopened as a
// plain one.)
namespace PACK_ISA {
}
using namespace PACK_ISA;

enum class cpu_path : uint8_t { sse2, avx2, neon, generic };

struct cpu_path_name {
    cpu_path path;
    const char *name;
};

constexpr cpu_path_name cpu_path_names[] = {
    {cpu_path::sse2, "sse2"},
    {cpu_path::avx2, "avx2"},
    {cpu_path::neon, "neon"},
    {cpu_path::generic, "generic"},
};

inline const char *name_of(cpu_path p)
{
    for (const cpu_path_name &n : cpu_path_names) {
        if (n.path == p) {
            return n.name;
        }
    }
    return "?";
}

// The paths this build has kernels for, best last. PACK_PATH_AVX2 is set by
// the build that compiles the AVX2 objects (CMake on x86-64); a build
// without it (the GN files) has the baseline alone.
constexpr cpu_path built_paths[] = {
#if defined(PACK_X86_64)
    cpu_path::sse2,
#if defined(PACK_PATH_AVX2)
    cpu_path::avx2,
#endif
#elif defined(__aarch64__)
    cpu_path::neon,
#else
    cpu_path::generic,
#endif
};

constexpr cpu_path baseline_path = built_paths[0];

// Whether the CPU and the operating system run AVX2 code: the cpuid bit,
// and the YMM state enabled in XCR0 (else the first AVX instruction
// faults).
inline bool cpu_runs_avx2()
{
#if defined(PACK_X86_64)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
        return false;
    }
    uint32_t xcr0_lo = 0, xcr0_hi = 0;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 0x6u) != 0x6u) {  // XMM and YMM state
        return false;
    }
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) {
        return false;
    }
    return (b & bit_AVX2) != 0;
#else
    return false;
#endif
}

// Whether this build has the path and the CPU runs it.
inline bool offers(cpu_path p, bool runs_avx2)
{
    for (cpu_path b : built_paths) {
        if (b == p) {
            return p != cpu_path::avx2 || runs_avx2;
        }
    }
    return false;
}

// The path to take: the one forced names when it is offered, else the best
// offered.
inline cpu_path choose_cpu_path(const char *forced, bool runs_avx2)
{
    if (forced != nullptr) {
        for (const cpu_path_name &n : cpu_path_names) {
            if (std::strcmp(forced, n.name) == 0 && offers(n.path, runs_avx2)) {
                return n.path;
            }
        }
    }
    cpu_path best = baseline_path;
    for (cpu_path b : built_paths) {
        if (offers(b, runs_avx2)) {
            best = b;
        }
    }
    return best;
}

// The path of this library, chosen on first use (set-config, never a
// period) and kept.
inline cpu_path active_cpu_path()
{
    static const cpu_path chosen = choose_cpu_path(std::getenv("ALGCHAIN_CPU"), cpu_runs_avx2());
    return chosen;
}

// The table of path p among a kernel source's per-path tables: avx2 is
// null where the build has no such path.
template <typename T> const T &table_for(cpu_path p, const T &baseline, const T *avx2)
{
    return p == cpu_path::avx2 && avx2 != nullptr ? *avx2 : baseline;
}

}  // namespace pack

// A kernel source defines one table of its kernels, `const type name`, in
// its path's namespace (pack::PACK_ISA); its callers declare it with
// PACK_DECLARE_TABLE and take the table of a path with PACK_TABLE_FOR.
#define PACK_DECLARE_TABLE(type, name)                                                             \
    namespace pack {                                                                               \
    namespace sse2 {                                                                               \
    extern const type name;                                                                        \
    }                                                                                              \
    namespace avx2 {                                                                               \
    extern const type name;                                                                        \
    }                                                                                              \
    namespace neon {                                                                               \
    extern const type name;                                                                        \
    }                                                                                              \
    namespace generic {                                                                            \
    extern const type name;                                                                        \
    }                                                                                              \
    }

#if defined(PACK_PATH_AVX2)
#define PACK_AVX2_TABLE(name) (&::pack::avx2::name)
#else
#define PACK_AVX2_TABLE(name) nullptr
#endif

// The table's type named, so that a build without the AVX2 path (whose
// PACK_AVX2_TABLE is a plain nullptr) still finds table_for.
#define PACK_TABLE_FOR(name, path)                                                                 \
    (::pack::table_for<decltype(::pack::PACK_BASELINE_ISA::name)>(                                 \
        (path), ::pack::PACK_BASELINE_ISA::name, PACK_AVX2_TABLE(name)))

#endif
