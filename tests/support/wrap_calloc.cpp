// The one __wrap_calloc shim: the linker sends the callocs of the objects
// linked with -Wl,--wrap=calloc here.
#include <atomic>

#include "failing_alloc.h"

extern "C" void *__real_calloc(size_t count, size_t size);

namespace {
std::atomic<size_t> g_fail_size{0};
std::atomic<int> g_fail_nth{0};
}  // namespace

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    const size_t want = g_fail_size.load();
    if (want == algtest::failing_alloc::any_size || count * size == want) {
        // Counts down only while armed, so concurrent callers fail it once.
        int left = g_fail_nth.load();
        while (left > 0) {
            if (g_fail_nth.compare_exchange_weak(left, left - 1)) {
                if (left == 1) {
                    return nullptr;
                }
                break;
            }
        }
    }
    return __real_calloc(count, size);
}

namespace algtest {
namespace failing_alloc {

void fail_calloc(int nth, size_t size)
{
    g_fail_nth = 0;
    g_fail_size = size;
    g_fail_nth = nth;
}

bool calloc_failure_pending()
{
    return g_fail_nth.load() > 0;
}

}  // namespace failing_alloc
}  // namespace algtest
