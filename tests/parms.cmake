algchain_test(parms_test SOURCES parms_test.cpp)
