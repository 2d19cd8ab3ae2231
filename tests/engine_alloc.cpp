/*
 * Makes a chosen calloc fail: fail_calloc sets a size and a countdown, and the wrapper returns
 * null when the countdown hits zero, otherwise calling the real allocator.
 */
#include "engine_alloc.h"

#include <atomic>

extern "C" void *__real_calloc(size_t count, size_t size);

namespace {
std::atomic<size_t> g_fail_size{0};
std::atomic<int> g_fail_nth{0};
}  // namespace

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    // Other sizes leave the countdown alone; with nth 2, the first match goes through and the
    // second gets null, which also disarms it.
    if (g_fail_nth.load() > 0 && count * size == g_fail_size.load() && --g_fail_nth == 0) {
        return nullptr;
    }
    return __real_calloc(count, size);
}

namespace algtest {

void fail_calloc(size_t size, int nth)
{
    g_fail_size = size;
    g_fail_nth = nth;
}

}  // namespace algtest
