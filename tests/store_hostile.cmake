# Store files a HAL must survive, through the exported surface.
algchain_test(store_hostile_test SOURCES store_hostile_test.cpp LIBS algchain_probe ${CMAKE_DL_LIBS})
