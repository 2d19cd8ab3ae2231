algchain_test(process_test SOURCES process_test.cpp INTERNAL)

# Counts heap calls by interposing the allocator, which the sanitizers
# replace themselves; there the test skips.
algchain_test(process_alloc_test SOURCES process_alloc_test.cpp INTERNAL FAILING_ALLOC)

# Per-module timing of a period, over probe chains built from a store file.
algchain_test(process_timed_test SOURCES process_timed_test.cpp LIBS algchain_probe ${CMAKE_DL_LIBS})

# No lock call and no system call on the audio path: interposed lock calls,
# and periods in a child under strict seccomp.
algchain_test(process_realtime_test SOURCES process_realtime_test.cpp LIBS ${CMAKE_DL_LIBS} INTERNAL)
