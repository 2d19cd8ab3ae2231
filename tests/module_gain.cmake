algchain_test(module_gain_test SOURCES ${CMAKE_SOURCE_DIR}/modules/gain/gain_test.cpp
  LIBS alg_gain ${CMAKE_DL_LIBS}
  INCLUDES ${CMAKE_SOURCE_DIR}/modules/pack_common ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(module_gain_test PRIVATE ALG_GAIN_LIB="$<TARGET_FILE:alg_gain>")
