# Included from this folder's CMakeLists.txt, after the test kit.
pkg_check_modules(VOICE_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
set(voice_dir ${CMAKE_SOURCE_DIR}/modules/voice)

algchain_test(module_voice_test SOURCES ${voice_dir}/voice_test.cpp
  LIBS alg_voice PkgConfig::VOICE_SNDFILE ${CMAKE_DL_LIBS}
  INCLUDES ${voice_dir} ${CMAKE_SOURCE_DIR}/modules/pack_common ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(module_voice_test PRIVATE
  ALG_VOICE_LIB="$<TARGET_FILE:alg_voice>" ALG_MIX_LIB="$<TARGET_FILE:alg_mix>"
  ALG_RESAMPLE_LIB="$<TARGET_FILE:alg_resample>"
  ALG_EXAMPLE_STORE="${CMAKE_SOURCE_DIR}/examples/audiohal_alg_store.xml"
  ALG_EXAMPLES="${CMAKE_SOURCE_DIR}/examples")
add_dependencies(module_voice_test alg_mix alg_resample)

# The failing allocator interposes malloc and free, which the sanitizers
# replace themselves; there the allocation tests skip.
algchain_test(module_voice_alloc_test SOURCES ${voice_dir}/voice_alloc_test.cpp FAILING_ALLOC
  LIBS alg_voice ${CMAKE_DL_LIBS}
  INCLUDES ${voice_dir} ${CMAKE_SOURCE_DIR}/modules/pack_common ${CMAKE_SOURCE_DIR}/include)
