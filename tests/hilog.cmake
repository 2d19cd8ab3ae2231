# The offset each log call passes, against the format section of the built
# library (the formats themselves are checked by the hilog_section test).
algchain_test(hilog_offset_test SOURCES hilog_offset_test.cpp LIBS algchain_probe ${CMAKE_DL_LIBS})
