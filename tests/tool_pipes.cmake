# algchain run over pipes (sox on either side) and in other file types.
if(TARGET algchain_tool AND TARGET alg_gain)
  algchain_test(tool_pipes_test SOURCES tool_pipes_test.cpp LIBS algchain_tool_core)
  string(REPLACE ";" "|" tool_pipes_launcher "${CMAKE_CROSSCOMPILING_EMULATOR}")
  target_compile_definitions(tool_pipes_test PRIVATE
    ALGCHAIN_TOOL="$<TARGET_FILE:algchain_tool>"
    ALGCHAIN_TOOL_LAUNCHER="${tool_pipes_launcher}"
    ALGCHAIN_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
    ALGCHAIN_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples")
  add_dependencies(tool_pipes_test algchain_tool alg_gain alg_convert alg_mix)
endif()
