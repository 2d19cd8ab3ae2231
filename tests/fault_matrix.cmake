# Every lifecycle step of every position of a 3-module chain fails once.
algchain_test(fault_matrix_test SOURCES fault_matrix_test.cpp
  LIBS algchain_probe ${CMAKE_DL_LIBS})
