algchain_test(module_convert_test SOURCES ${CMAKE_SOURCE_DIR}/modules/convert/convert_test.cpp
  LIBS alg_convert ${CMAKE_DL_LIBS}
  INCLUDES ${CMAKE_SOURCE_DIR}/modules/pack_common ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(module_convert_test PRIVATE ALG_CONVERT_LIB="$<TARGET_FILE:alg_convert>")
