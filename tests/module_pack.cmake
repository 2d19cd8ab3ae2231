# Counts heap calls by interposing the allocator, which the sanitizers
# replace themselves; there the test skips.
algchain_test(module_pack_alloc_test SOURCES ${CMAKE_SOURCE_DIR}/modules/pack_common/pack_alloc_test.cpp
  support/failing_alloc.cpp
  LIBS alg_gain alg_convert alg_mix alg_resample alg_aec
  INCLUDES ${CMAKE_SOURCE_DIR}/modules/pack_common ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_CURRENT_SOURCE_DIR}/support)
if(ALGCHAIN_SANITIZE)
  target_compile_definitions(module_pack_alloc_test PRIVATE ALGCHAIN_SANITIZED=1)
endif()

# The kernels against the former scalar code, the self-description answers
# and first-period parameters of every pack module.
algchain_test(module_pack_test SOURCES
  ${CMAKE_SOURCE_DIR}/modules/pack_common/pack_kernels_test.cpp
  ${CMAKE_SOURCE_DIR}/modules/pack_common/pack_describe_test.cpp
  LIBS alg_gain alg_convert alg_mix alg_resample alg_aec ${CMAKE_DL_LIBS}
  INCLUDES ${CMAKE_SOURCE_DIR}/modules/pack_common ${CMAKE_SOURCE_DIR}/include)
