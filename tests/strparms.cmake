algchain_test(strparms_test SOURCES strparms_test.cpp LIBS osalbase)
