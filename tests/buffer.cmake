# The buffer test wraps calloc at link time so that it can fail the library's
# allocations one by one; only the objects linked into the test are affected.
algchain_test(buffer_test SOURCES buffer_test.cpp INTERNAL WRAP_CALLOC)
