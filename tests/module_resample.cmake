algchain_test(module_resample_test SOURCES ${CMAKE_SOURCE_DIR}/modules/resample/resample_test.cpp
  LIBS alg_resample ${CMAKE_DL_LIBS}
  INCLUDES ${CMAKE_SOURCE_DIR}/modules/pack_common ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(module_resample_test PRIVATE
  ALG_RESAMPLE_LIB="$<TARGET_FILE:alg_resample>"
  ALG_MIX_LIB="$<TARGET_FILE:alg_mix>"
  ALG_GAIN_LIB="$<TARGET_FILE:alg_gain>")
add_dependencies(module_resample_test alg_mix alg_gain)
