// The modules' process functions must not touch the heap. This binary
// replaces the C allocator with counting forwarders to glibc's own entry
// points; the module libraries and libspeexdsp bind to them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

#include "algchain.h"
#include "testing/module_test.h"

extern "C" const alg_module_itf *gain_module_itf(void);
extern "C" const alg_module_itf *convert_module_itf(void);
extern "C" const alg_module_itf *mix_module_itf(void);
extern "C" const alg_module_itf *resample_module_itf(void);
extern "C" const alg_module_itf *aec_module_itf(void);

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

using packtest::make_cfg;
using packtest::module_driver;
using packtest::test_buffer;

TEST(pack_alloc, no_heap_calls_in_process_of_any_module)
{
#ifdef ALGCHAIN_SANITIZED
    GTEST_SKIP() << "the sanitizer owns the allocator";
#else
    const uint32_t s16 = AUDIO_FORMAT_PCM_16_BIT;
    const alg_cfg st48 = make_cfg(48000, 2, s16);
    const alg_cfg fl48 = make_cfg(48000, 2, AUDIO_FORMAT_PCM_FLOAT);
    const alg_cfg mono48 = make_cfg(48000, 1, s16);
    const alg_cfg st44 = make_cfg(44100, 2, AUDIO_FORMAT_PCM_32_BIT, 10000);
    const alg_cfg st48_32 = make_cfg(48000, 2, AUDIO_FORMAT_PCM_32_BIT, 10000);
    const alg_cfg mono16 = make_cfg(16000, 1, s16);

    module_driver gain(gain_module_itf()), convert(convert_module_itf()), mix(mix_module_itf()),
        resample(resample_module_itf()), aec(aec_module_itf());
    ASSERT_EQ(gain.start_with(st48, st48), 0);
    ASSERT_EQ(convert.start_with(st48, fl48), 0);
    ASSERT_EQ(mix.start_with(st48, mono48), 0);
    ASSERT_EQ(resample.start_with(st44, st48_32), 0);
    ASSERT_EQ(aec.set_config(mono16, mono16), 0);
    ASSERT_EQ(aec.set_config(mono16, mono16, true), 0);
    ASSERT_EQ(aec.start(), 0);

    test_buffer a(st48), b(fl48), c(mono48), d(st44), e(st48_32), mic(mono16), ref(mono16);
    for (size_t i = 0; i < a.count<int16_t>(); i++) {
        a.as<int16_t>()[i] = static_cast<int16_t>(i * 13);
    }
    for (size_t i = 0; i < ref.count<int16_t>(); i++) {
        ref.as<int16_t>()[i] = static_cast<int16_t>(i * 97);
        mic.as<int16_t>()[i] = static_cast<int16_t>(i * 41);
    }

    // The counter sees the modules' own allocations, so a zero below means something.
    unsigned long before = heap_calls.load();
    ASSERT_EQ(gain.set("gain_db=-3"), 0);
    ASSERT_GT(heap_calls.load(), before);

    int failures = 0;
    before = heap_calls.load();
    for (int i = 0; i < 2000; i++) {
        failures += gain.process(a, a) != 0;
        failures += convert.process(a, b) != 0;
        failures += mix.process(a, c) != 0;
        failures += resample.process(d, e) != 0;
        failures += aec.reverse_process(ref, ref) != 0;
        failures += aec.process(mic, mic) != 0;
    }
    const unsigned long during = heap_calls.load() - before;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(during, 0u);
#endif
}

}  // namespace
