algchain_test(dump_test SOURCES dump_test.cpp)
