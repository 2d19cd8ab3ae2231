# algchain lint end to end on the built tool.
if(TARGET algchain_tool AND NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json REQUIRED)
  algchain_test(tool_lint_test SOURCES tool_lint_test.cpp LIBS nlohmann_json::nlohmann_json)
  target_compile_definitions(tool_lint_test PRIVATE
    ALGCHAIN_TOOL="$<TARGET_FILE:algchain_tool>"
    ALGCHAIN_BAD_STORES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/store/bad"
    ALGCHAIN_EXAMPLE_STORE="${CMAKE_SOURCE_DIR}/examples/audiohal_alg_store.xml"
    ALGCHAIN_EXAMPLE_WAV="${CMAKE_SOURCE_DIR}/examples/voice/far_end.wav")
  # run, check and graph find the pack's modules by name.
  add_dependencies(tool_lint_test algchain_tool alg_gain)
endif()
