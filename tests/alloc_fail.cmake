# Allocation-failure sweeps. The test binary carries its own allocator
# (support/failing_alloc.cpp), which every library of the process allocates
# through; the sanitizers bring their own, so there the sweeps skip.
algchain_test(alloc_fail_test SOURCES alloc_fail_test.cpp support/failing_alloc.cpp
  LIBS algchain_probe ${CMAKE_DL_LIBS}
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/support)
if(ALGCHAIN_SANITIZE)
  target_compile_definitions(alloc_fail_test PRIVATE ALGCHAIN_SANITIZED=1)
endif()
