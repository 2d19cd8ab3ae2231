// The one shim of the library-object reach: the linker sends the callocs
// and aligned allocations of the objects linked with -Wl,--wrap=calloc
// -Wl,--wrap=aligned_alloc here, and both count towards one failure.
#include <atomic>

#include "failing_alloc.h"

extern "C" void *__real_calloc(size_t count, size_t size);
extern "C" void *__real_aligned_alloc(size_t alignment, size_t size);

namespace {

std::atomic<size_t> g_fail_size{0};
std::atomic<int> g_fail_nth{0};

// Whether this allocation of `size` bytes is the one to fail.
bool fail_now(size_t size)
{
    const size_t want = g_fail_size.load();
    if (want != algtest::failing_alloc::any_size && size != want) {
        return false;
    }
    // Counts down only while armed, so concurrent callers fail it once.
    int left = g_fail_nth.load();
    while (left > 0) {
        if (g_fail_nth.compare_exchange_weak(left, left - 1)) {
            return left == 1;
        }
    }
    return false;
}

}  // namespace

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    return fail_now(count * size) ? nullptr : __real_calloc(count, size);
}

extern "C" void *__wrap_aligned_alloc(size_t alignment, size_t size)
{
    return fail_now(size) ? nullptr : __real_aligned_alloc(alignment, size);
}

namespace algtest {
namespace failing_alloc {

void fail_alloc(int nth, size_t size)
{
    g_fail_nth = 0;
    g_fail_size = size;
    g_fail_nth = nth;
}

bool alloc_failure_pending()
{
    return g_fail_nth.load() > 0;
}

}  // namespace failing_alloc
}  // namespace algtest
