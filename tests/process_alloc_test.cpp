// The audio path must not touch the heap. This binary replaces the C
// allocator with counting forwarders to glibc's own entry points; the
// library's objects and the platform stand-ins bind to them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "algchain.h"
#include "process_fixture.h"

#ifndef ALGCHAIN_SANITIZED
namespace {
std::atomic<unsigned long> heap_calls{0};
}

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);

void *malloc(size_t size)
{
    heap_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    heap_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void *realloc(void *ptr, size_t size)
{
    heap_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(ptr, size);
}

void free(void *ptr)
{
    heap_calls.fetch_add(1, std::memory_order_relaxed);
    __libc_free(ptr);
}
}
#endif

namespace {

using namespace proctest;

TEST(process_alloc, no_heap_calls_over_10000_forward_and_reverse_periods)
{
#ifdef ALGCHAIN_SANITIZED
    GTEST_SKIP() << "the sanitizer owns the allocator";
#else
    // The counter sees the library's own allocations (here in the
    // parameter-string stand-in), so a zero below means something.
    unsigned long before = heap_calls.load();
    alg_parms_destroy(alg_parms_create("gain=1"));
    ASSERT_GT(heap_calls.load(), before);

    const alg_cfg stereo = make_cfg(48000, 2, AUDIO_FORMAT_PCM_16_BIT, 960);
    const alg_cfg mono = make_cfg(48000, 1, AUDIO_FORMAT_PCM_16_BIT, 960);
    test_module m1 = make_module(1, nullptr);
    test_module m2 = make_module(2, nullptr);
    test_module m3 = make_module(3, nullptr);
    chain_fixture chain({{&m1, pair(stereo, stereo), pair(stereo, stereo)},
                         {&m2, pair(stereo, mono), pair(stereo, mono)},
                         {&m3, pair(mono, mono), pair(mono, mono)}});
    std::vector<uint8_t> in(3840, 1);
    std::vector<uint8_t> out(3840);

    int failures = 0;
    before = heap_calls.load();
    for (int i = 0; i < 10000; i++) {
        failures += alg_chain_process(chain.get(), in.data(), 3840, out.data(), 3840) != 1920;
        failures +=
            alg_chain_reverse_process(chain.get(), in.data(), 3840, out.data(), 3840) != 1920;
    }
    unsigned long during = heap_calls.load() - before;

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(during, 0u);
    EXPECT_EQ(m3.process_calls, 10000u);
    EXPECT_EQ(m3.reverse_calls, 10000u);
#endif
}

} // namespace
