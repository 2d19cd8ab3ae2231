// A failing calloc for the library's error paths. Only binaries linked with
// -Wl,--wrap=calloc and engine_alloc.cpp have it; it sees the callocs of the
// library objects linked into the test, not those of shared libraries.
#ifndef ALGCHAIN_TEST_ENGINE_ALLOC_H
#define ALGCHAIN_TEST_ENGINE_ALLOC_H

#include <cstddef>

namespace algtest {

// The nth calloc (from 1) of exactly size bytes from now on returns null.
// nth 0 disarms.
void fail_calloc(size_t size, int nth);

}  // namespace algtest

#endif
