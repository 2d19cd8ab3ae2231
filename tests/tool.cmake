# The algchain command: its pieces, then the built tool end to end.
algchain_test(tool_unit_test SOURCES tool_unit_test.cpp LIBS algchain_tool_core)

# End to end on the example store, which needs the whole module pack.
set(ALGCHAIN_TOOL_MODULES alg_convert alg_gain alg_mix alg_resample alg_aec alg_voice)
set(tool_modules_built TRUE)
foreach(m ${ALGCHAIN_TOOL_MODULES})
  if(NOT TARGET ${m})
    set(tool_modules_built FALSE)
  endif()
endforeach()
if(tool_modules_built)
  algchain_test(tool_e2e_test SOURCES tool_e2e_test.cpp LIBS algchain_tool_core)
  # Under a cross-compiling emulator the test starts the tool through it too.
  string(REPLACE ";" "|" tool_launcher "${CMAKE_CROSSCOMPILING_EMULATOR}")
  target_compile_definitions(tool_e2e_test PRIVATE
    ALGCHAIN_TOOL="$<TARGET_FILE:algchain_tool>"
    ALGCHAIN_TOOL_LAUNCHER="${tool_launcher}"
    ALGCHAIN_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
    ALGCHAIN_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples")
  add_dependencies(tool_e2e_test algchain_tool ${ALGCHAIN_TOOL_MODULES})
endif()
