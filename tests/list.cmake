algchain_test(list_test SOURCES list_test.cpp INTERNAL)
