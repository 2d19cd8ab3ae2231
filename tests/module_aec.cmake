algchain_test(module_aec_test SOURCES ${CMAKE_SOURCE_DIR}/modules/aec/aec_test.cpp
  LIBS alg_aec ${CMAKE_DL_LIBS}
  INCLUDES ${CMAKE_SOURCE_DIR}/modules/pack_common ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(module_aec_test PRIVATE ALG_AEC_LIB="$<TARGET_FILE:alg_aec>"
  ALG_RESAMPLE_LIB="$<TARGET_FILE:alg_resample>")
add_dependencies(module_aec_test alg_resample)
