// The audio path must not touch the heap. This binary replaces the C
// allocator with counting forwarders to glibc's own entry points; the
// library's objects and the platform stand-ins bind to them.
#include <gtest/gtest.h>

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

    counting_chain periods;
    heap::arm(0);
    int failures = periods.run_periods(10000);
    uint64_t allocations = heap::disarm();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(heap::frees(), 0u);
    EXPECT_EQ(periods.m3.process_calls, 10000u);
    EXPECT_EQ(periods.m3.reverse_calls, 10000u);
#endif
}

}  // namespace
