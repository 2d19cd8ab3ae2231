# The tool as a new user meets it: shell completion, each command's --help,
# the report's record and plots.
if(TARGET algchain_tool AND TARGET alg_gain AND NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json REQUIRED)
  algchain_test(tool_polish_test SOURCES tool_polish_test.cpp
    LIBS algchain_tool_core nlohmann_json::nlohmann_json)
  target_compile_definitions(tool_polish_test PRIVATE
    ALGCHAIN_TOOL="$<TARGET_FILE:algchain_tool>"
    ALGCHAIN_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
    ALGCHAIN_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples")
  add_dependencies(tool_polish_test algchain_tool alg_gain alg_convert alg_mix)
endif()

# The names ctest prints are plain text (a parameter's raw bytes were not).
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME test_names_are_printable
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DCTEST=${CMAKE_CTEST_COMMAND}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_test_names.cmake)
endif()
