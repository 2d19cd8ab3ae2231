# algchain run --set-at: parameter strings applied between periods, on the
# built tool with the pack's gain module.
if(TARGET algchain_tool AND TARGET alg_gain)
  find_package(nlohmann_json REQUIRED)
  algchain_test(tool_timeline_test SOURCES tool_timeline_test.cpp
    LIBS algchain_tool_core nlohmann_json::nlohmann_json)
  string(REPLACE ";" "|" tool_launcher "${CMAKE_CROSSCOMPILING_EMULATOR}")
  target_compile_definitions(tool_timeline_test PRIVATE
    ALGCHAIN_TOOL="$<TARGET_FILE:algchain_tool>"
    ALGCHAIN_TOOL_LAUNCHER="${tool_launcher}"
    ALGCHAIN_LIB_DIR="${CMAKE_BINARY_DIR}/lib")
  add_dependencies(tool_timeline_test algchain_tool alg_gain)
endif()
