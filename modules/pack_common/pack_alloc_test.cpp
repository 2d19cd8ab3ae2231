// The modules' process functions must not touch the heap. This binary
// carries the tests' own allocator, which the module libraries and
// libspeexdsp bind to.
#include <gtest/gtest.h>

#include <cstddef>

#include "algchain.h"
#include "failing_alloc.h"
#include "testing/module_test.h"

extern "C" const alg_module_itf *gain_module_itf(void);
extern "C" const alg_module_itf *convert_module_itf(void);
extern "C" const alg_module_itf *mix_module_itf(void);
extern "C" const alg_module_itf *resample_module_itf(void);
extern "C" const alg_module_itf *aec_module_itf(void);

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
    namespace heap = algtest::failing_alloc;
    heap::arm(0);
    ASSERT_EQ(gain.set("gain_db=-3"), 0);
    ASSERT_GT(heap::disarm(), 0u);

    int failures = 0;
    heap::arm(0);
    for (int i = 0; i < 2000; i++) {
        failures += gain.process(a, a) != 0;
        failures += convert.process(a, b) != 0;
        failures += mix.process(a, c) != 0;
        failures += resample.process(d, e) != 0;
        failures += aec.reverse_process(ref, ref) != 0;
        failures += aec.process(mic, mic) != 0;
    }
    const uint64_t allocations = heap::disarm();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(heap::frees(), 0u);
#endif
}

}  // namespace
