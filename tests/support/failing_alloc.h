// The failing allocator of the test binaries, in two reaches.
//
// Whole process (algchain_test(... FAILING_ALLOC), failing_alloc.cpp): the
// binary defines malloc, calloc, realloc, the aligned allocations and
// free itself and forwards them to glibc's own entry points, so every shared
// library of the process (libalgchain.so, the platform stand-ins, libxml2,
// the loader's dlopen) allocates through it. While armed it counts the
// allocations of every thread and fails the k-th one; it keeps books of the
// blocks allocated while armed until they are freed, armed or not.
//
// The sanitizers own the allocator; under them available() is false and the
// whole-process functions do nothing.
//
// Library objects only (algchain_test(... WRAP_ALLOC), wrap_alloc.cpp with
// -Wl,--wrap=calloc -Wl,--wrap=aligned_alloc): sees the callocs and aligned
// allocations of the library objects linked into the test, not those of
// shared libraries, and works under the sanitizers too. See fail_alloc.
#ifndef ALGCHAIN_TEST_FAILING_ALLOC_H
#define ALGCHAIN_TEST_FAILING_ALLOC_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace algtest {
namespace failing_alloc {

bool available();

// Starts a window: clears the books and the counter; the fail_at-th
// allocation from now (from 1) returns null, 0 fails none.
void arm(uint64_t fail_at);
// Ends the window; gives the allocations counted in it.
uint64_t disarm();
// Whether the window's failure happened.
bool failed();
// Frees of non-null blocks counted in the last window.
uint64_t frees();

// Blocks of the last window that are still allocated, and a short list of
// them (window serial and size) for a failure message.
size_t live_blocks();
std::string describe_live();
// The books overflowed; their figures mean nothing then.
bool books_overflowed();

// Allocations of this thread in its scope are neither counted nor booked:
// for test code that runs inside an armed window (a log sink, a matcher).
class pause {
public:
    pause();
    ~pause();
    pause(const pause &) = delete;
    pause &operator=(const pause &) = delete;
};

// Library objects only. The nth calloc or aligned_alloc (from 1) from now of
// exactly `size` bytes (of any size when any_size) returns null, once; nth 0
// disarms.
constexpr size_t any_size = 0;
void fail_alloc(int nth, size_t size = any_size);
// The armed failure has not happened yet.
bool alloc_failure_pending();

}  // namespace failing_alloc
}  // namespace algtest

#endif
