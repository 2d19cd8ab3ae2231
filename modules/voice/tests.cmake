# Included from this folder's CMakeLists.txt, after the test kit.
pkg_check_modules(VOICE_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
set(voice_dir ${CMAKE_SOURCE_DIR}/modules/voice)

alg_pack_module_test(module_voice_test SOURCES ${voice_dir}/voice_test.cpp LINKS alg_voice
  LOADS alg_mix alg_resample LIBS PkgConfig::VOICE_SNDFILE INCLUDES ${voice_dir})
target_compile_definitions(module_voice_test PRIVATE
  ALG_EXAMPLE_STORE="${CMAKE_SOURCE_DIR}/examples/audiohal_alg_store.xml"
  ALG_EXAMPLES="${CMAKE_SOURCE_DIR}/examples")

# The failing allocator interposes malloc and free, which the sanitizers
# replace themselves; there the allocation tests skip.
alg_pack_module_test(module_voice_alloc_test SOURCES ${voice_dir}/voice_alloc_test.cpp
  FAILING_ALLOC LINKS alg_voice INCLUDES ${voice_dir})
