# The reply rule of the parameter query, held against the probe and the pack.
if(TARGET alg_gain AND TARGET alg_resample)
  algchain_test(module_reply_rule_test SOURCES module_reply_rule_test.cpp
    LIBS algchain_probe ${CMAKE_DL_LIBS})
  target_compile_definitions(module_reply_rule_test PRIVATE
    ALGCHAIN_GAIN_LIB="$<TARGET_FILE:alg_gain>"
    ALGCHAIN_RESAMPLE_LIB="$<TARGET_FILE:alg_resample>")
  add_dependencies(module_reply_rule_test alg_gain alg_resample)
endif()
