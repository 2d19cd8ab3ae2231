algchain_test(module_mix_test SOURCES ${CMAKE_SOURCE_DIR}/modules/mix/mix_test.cpp
  LIBS alg_mix ${CMAKE_DL_LIBS}
  INCLUDES ${CMAKE_SOURCE_DIR}/modules/pack_common ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(module_mix_test PRIVATE ALG_MIX_LIB="$<TARGET_FILE:alg_mix>")
