# Lint of a chain without its modules, through the exported host call.
algchain_test(chain_lint_test SOURCES chain_lint_test.cpp INCLUDES ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(chain_lint_test PRIVATE
  ALGCHAIN_EXAMPLE_STORE="${CMAKE_SOURCE_DIR}/examples/audiohal_alg_store.xml"
  ALGCHAIN_BAD_STORES="${CMAKE_SOURCE_DIR}/tests/fixtures/store/bad")
