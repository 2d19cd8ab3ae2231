algchain_test(chain_e2e_test SOURCES chain_e2e_test.cpp LIBS algchain_probe ${CMAKE_DL_LIBS})
