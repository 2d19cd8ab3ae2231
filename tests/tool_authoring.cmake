# The tool for module and store authors: describe, the module search, --set
# refusals and --get, end to end on the built tool and the pack.
if(TARGET algchain_tool AND TARGET alg_gain AND TARGET alg_skeleton AND TARGET alg_aec
   AND NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json REQUIRED)
  algchain_test(tool_authoring_test SOURCES tool_authoring_test.cpp
    LIBS nlohmann_json::nlohmann_json)
  target_compile_definitions(tool_authoring_test PRIVATE
    ALGCHAIN_TOOL="$<TARGET_FILE:algchain_tool>"
    ALGCHAIN_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
    ALGCHAIN_SKELETON_DIR="$<TARGET_FILE_DIR:alg_skeleton>"
    ALGCHAIN_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples")
  add_dependencies(tool_authoring_test algchain_tool alg_gain alg_convert alg_mix alg_resample
    alg_aec alg_skeleton algchain_probe)
endif()
