# Chain registry, module contract, teardown and construction. The engine
# tests drive the probe module library (modules/probe) and call internal steps.
algchain_test(registry_test SOURCES registry_test.cpp INTERNAL)
algchain_test(module_contract_test SOURCES module_contract_test.cpp LIBS algchain_probe INTERNAL)
algchain_test(teardown_test SOURCES teardown_test.cpp LIBS algchain_probe INTERNAL)
# Allocation failures of the library objects linked into this test.
algchain_test(construction_test SOURCES construction_test.cpp
  LIBS algchain_probe INTERNAL WRAP_ALLOC)
# A module whose interface function calls back into chain selection; its
# library symbols bind to the test's own copy.
add_library(fixture_itf_calls_chain_init SHARED fixtures/modules/itf_calls_chain_init.c)
target_include_directories(fixture_itf_calls_chain_init PRIVATE ${CMAKE_SOURCE_DIR}/include)
set_target_properties(fixture_itf_calls_chain_init PROPERTIES
  C_VISIBILITY_PRESET hidden
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/fixtures)
target_compile_definitions(registry_test PRIVATE
  ALGCHAIN_REENTRANT_MODULE="$<TARGET_FILE:fixture_itf_calls_chain_init>")
add_dependencies(registry_test fixture_itf_calls_chain_init)
