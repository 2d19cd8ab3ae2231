# Allocation-failure sweeps. The test binary carries the kit's whole-process
# failing allocator, which every library of the process allocates through;
# the sanitizers bring their own, so there the sweeps skip.
algchain_test(alloc_fail_test SOURCES alloc_fail_test.cpp FAILING_ALLOC
  LIBS algchain_probe ${CMAKE_DL_LIBS})
