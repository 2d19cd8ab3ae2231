// The voice module under the tests' failing allocator, which the module,
// libwebrtc_audio_processing and libstdc++'s operator new all bind to:
// every allocation of construction fails once, and processing allocates
// nothing. The binary also counts the mutex locks that WebRTC takes per
// 10 ms frame, which the module cannot avoid and its README states.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "algchain.h"
#include "failing_alloc.h"
#include "testing/alloc_sweep.h"
#include "testing/module_test.h"

namespace {

thread_local bool t_count_locks = false;
thread_local uint64_t t_locks = 0;

using lock_fn = int (*)(pthread_mutex_t *);

lock_fn real_lock()
{
    static lock_fn real = reinterpret_cast<lock_fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return real;
}

}  // namespace

// Shared libraries reach glibc's lock through this definition.
extern "C" int pthread_mutex_lock(pthread_mutex_t *mutex)
{
    if (t_count_locks) {
        t_locks++;
    }
    lock_fn real = real_lock();
    if (real == nullptr) {  // only while the loader looks the lock up
        int r;
        while ((r = pthread_mutex_trylock(mutex)) == EBUSY) {
        }
        return r;
    }
    return real(mutex);
}

namespace {

thread_local uint64_t t_clock_reads = 0;
thread_local uint64_t t_sleeps = 0;

template <typename F> F next_symbol(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The clocks and sleeps that WebRTC imports, counted like the locks.
extern "C" int clock_gettime(clockid_t clock, struct timespec *t)
{
    static auto real = next_symbol<int (*)(clockid_t, struct timespec *)>("clock_gettime");
    t_clock_reads += t_count_locks;
    return real(clock, t);
}

extern "C" int gettimeofday(struct timeval *tv, void *tz)
{
    static auto real = next_symbol<int (*)(struct timeval *, void *)>("gettimeofday");
    t_clock_reads += t_count_locks;
    return real(tv, tz);
}

extern "C" int nanosleep(const struct timespec *req, struct timespec *rem)
{
    static auto real =
        next_symbol<int (*)(const struct timespec *, struct timespec *)>("nanosleep");
    t_sleeps += t_count_locks;
    return real(req, rem);
}

namespace {

using packtest::make_cfg;
using packtest::test_buffer;
namespace heap = algtest::failing_alloc;

const alg_cfg mic_cfg = make_cfg(16000, 1, AUDIO_FORMAT_PCM_16_BIT, 20000);
const alg_cfg ref_cfg = make_cfg(16000, 1, AUDIO_FORMAT_PCM_16_BIT, 20000);

// The instance, both directions configured and started: the first failing
// result, or 0 with the instance in *out.
int32_t construct(alg_handle **out)
{
    const alg_module_cfg fwd{mic_cfg, mic_cfg}, rev{ref_cfg, ref_cfg};
    return packtest::construct(voice_module_itf(), fwd, &rev, out);
}

// What one construction with its k-th allocation failing came to.
enum outcome { refused_clean = 0, absorbed = 1, wrong_result = 2, leaked = 3 };

int construct_failing_at(uint64_t k)
{
    alg_handle *h = nullptr;
    heap::arm(k);
    const int32_t r = construct(&h);
    heap::disarm();
    if (r == 0) {
        // A failure the library absorbs; the instance must then work.
        test_buffer a(mic_cfg), b(ref_cfg);
        const bool works = h->reverse_process(h, &b.buffer, &b.buffer) == 0 &&
                           h->process(h, &a.buffer, &a.buffer) == 0;
        voice_module_itf()->destroy(h);
        return works ? absorbed : wrong_result;
    }
    if (r != -12) {
        return wrong_result;
    }
    return heap::live_blocks() == 0 ? refused_clean : leaked;
}

// Each site runs in a child process: WebRTC 0.3 crashes on some of its own
// failed allocations (WebRtcAec_CreateAec frees pointers it never set), and
// leaks on others (its constructors are not exception-safe). The module's
// own sites must all be refused cleanly; the library's are counted.
TEST(voice_alloc, every_failed_allocation_of_construction_is_reported)
{
    if (!packtest::allocator_counts()) {
        GTEST_SKIP() << "a sanitizer or valgrind owns the allocator";
    }
    alg_handle *h = nullptr;
    heap::arm(0);
    ASSERT_EQ(construct(&h), 0);
    const uint64_t sites = heap::disarm();
    voice_module_itf()->destroy(h);
    // The library's own allocations (new and malloc) are among them.
    ASSERT_GT(sites, 50u);

    // Before the library is entered: the instance, the two sample areas and
    // the three options (value, map node, holder each).
    constexpr uint64_t module_sites = 12;
    uint64_t count[4] = {}, crashed = 0;
    std::string crashes;
    for (uint64_t k = 1; k <= sites; k++) {
        const int o = packtest::in_child([k] { return construct_failing_at(k); });
        ASSERT_NE(o, packtest::child_not_run) << k;
        if (o == packtest::child_killed) {
            crashed++;
            crashes += " " + std::to_string(k);
            EXPECT_GT(k, module_sites) << "site " << k << " crashed";
            continue;
        }
        ASSERT_LE(o, 3) << k;
        count[o]++;
        EXPECT_NE(o, wrong_result) << "site " << k << " of " << sites;
        if (k <= module_sites) {
            EXPECT_EQ(o, refused_clean) << "site " << k;
        }
    }
    std::printf("%llu allocation sites: %llu refused with -12 and cleaned up, %llu absorbed, %llu "
                "refused with -12 leaving the library's blocks, %llu crashed inside the "
                "library:%s\n",
                (unsigned long long)sites, (unsigned long long)count[refused_clean],
                (unsigned long long)count[absorbed], (unsigned long long)count[leaked],
                (unsigned long long)crashed, crashes.c_str());
}

TEST(voice_alloc, processing_allocates_nothing)
{
    if (!packtest::allocator_counts()) {
        GTEST_SKIP() << "a sanitizer or valgrind owns the allocator";
    }
    alg_handle *h = nullptr;
    ASSERT_EQ(construct(&h), 0);
    test_buffer mic(mic_cfg), ref(ref_cfg);
    for (size_t i = 0; i < mic.count<int16_t>(); i++) {
        mic.as<int16_t>()[i] = static_cast<int16_t>(i * 41);
        ref.as<int16_t>()[i] = static_cast<int16_t>(i * 97);
    }
    int failures = 0;
    heap::arm(0);
    for (int p = 0; p < 500; p++) {
        failures += h->reverse_process(h, &ref.buffer, &ref.buffer) != 0;
        failures += h->process(h, &mic.buffer, &mic.buffer) != 0;
    }
    const uint64_t allocations = heap::disarm();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(heap::frees(), 0u);
    voice_module_itf()->destroy(h);
}

// WebRTC guards its render and capture state with mutexes of its own; they
// are never contended here (one thread), but they are taken. The count per
// frame is what the README states.
TEST(voice_alloc, locks_and_clocks_per_frame_inside_webrtc)
{
    alg_handle *h = nullptr;
    ASSERT_EQ(construct(&h), 0);
    test_buffer mic(mic_cfg), ref(ref_cfg);
    t_locks = 0;
    t_clock_reads = 0;
    t_sleeps = 0;
    t_count_locks = true;
    for (int p = 0; p < 100; p++) {
        h->reverse_process(h, &ref.buffer, &ref.buffer);
        h->process(h, &mic.buffer, &mic.buffer);
    }
    t_count_locks = false;
    const double per_frame = t_locks / 200.0;  // two 10 ms frames a period
    RecordProperty("locks_per_10ms_frame", std::to_string(per_frame));
    std::printf("per 10 ms frame inside WebRTC: %.2f mutex locks, %.2f clock reads, %.2f sleeps\n",
                per_frame, t_clock_reads / 200.0, t_sleeps / 200.0);
    EXPECT_LE(per_frame, 4.0);
    EXPECT_EQ(t_sleeps, 0u);
    voice_module_itf()->destroy(h);
}

}  // namespace
