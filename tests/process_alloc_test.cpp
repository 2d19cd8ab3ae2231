// The audio path must not touch the heap. This binary replaces the C
// allocator with counting forwarders to glibc's own entry points; the
// library's objects and the platform stand-ins bind to them.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "algchain.h"
#include "failing_alloc.h"
#include "process_fixture.h"

namespace {

using namespace proctest;

TEST(process_alloc, no_heap_calls_over_10000_forward_and_reverse_periods)
{
#ifdef ALGCHAIN_SANITIZED
    GTEST_SKIP() << "the sanitizer owns the allocator";
#else
    // The counter sees the library's own allocations (here in the
    // parameter-string stand-in), so a zero below means something.
    namespace heap = algtest::failing_alloc;
    heap::arm(0);
    alg_parms_destroy(alg_parms_create("gain=1"));
    ASSERT_GT(heap::disarm(), 0u);
    ASSERT_GT(heap::frees(), 0u);

    const alg_cfg stereo = algtest::cfg()
                               .rate(48000)
                               .channels(2)
                               .format(AUDIO_FORMAT_PCM_16_BIT)
                               .frames(960)
                               .period_from_frames();
    const alg_cfg mono = algtest::cfg()
                             .rate(48000)
                             .channels(1)
                             .format(AUDIO_FORMAT_PCM_16_BIT)
                             .frames(960)
                             .period_from_frames();
    test_module m1 = make_module(1, nullptr);
    test_module m2 = make_module(2, nullptr);
    test_module m3 = make_module(3, nullptr);
    chain_fixture chain({{&m1, pair(stereo, stereo), pair(stereo, stereo)},
                         {&m2, pair(stereo, mono), pair(stereo, mono)},
                         {&m3, pair(mono, mono), pair(mono, mono)}});
    std::vector<uint8_t> in(3840, 1);
    std::vector<uint8_t> out(3840);

    int failures = 0;
    heap::arm(0);
    for (int i = 0; i < 10000; i++) {
        failures += alg_chain_process(chain.get(), in.data(), 3840, out.data(), 3840) != 1920;
        failures +=
            alg_chain_reverse_process(chain.get(), in.data(), 3840, out.data(), 3840) != 1920;
    }
    uint64_t allocations = heap::disarm();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(heap::frees(), 0u);
    EXPECT_EQ(m3.process_calls, 10000u);
    EXPECT_EQ(m3.reverse_calls, 10000u);
#endif
}

}  // namespace
