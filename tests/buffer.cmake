# The buffer test wraps the library's allocations at link time (calloc and
# aligned_alloc) so that it can fail them one by one; only the objects linked
# into the test are affected.
algchain_test(buffer_test SOURCES buffer_test.cpp INTERNAL WRAP_ALLOC)
