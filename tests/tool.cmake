# The algchain command: its pieces, then the built tool end to end.
algchain_test(tool_unit_test SOURCES tool_unit_test.cpp LIBS algchain_tool_core)

# Modules that only the tool's tests use: a handle in read-only memory, and
# modules that crash in create or process.
add_library(algchain_tool_fixture_modules SHARED tool_fixtures/const_module.c)
target_include_directories(algchain_tool_fixture_modules PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(algchain_tool_fixture_modules PRIVATE algchain)
set_target_properties(algchain_tool_fixture_modules PROPERTIES C_VISIBILITY_PRESET hidden)

# End to end on the example store, which needs the whole module pack.
set(ALGCHAIN_TOOL_MODULES alg_convert alg_gain alg_mix alg_resample alg_aec alg_voice)
set(tool_modules_built TRUE)
foreach(m ${ALGCHAIN_TOOL_MODULES})
  if(NOT TARGET ${m})
    set(tool_modules_built FALSE)
  endif()
endforeach()
if(tool_modules_built)
  pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
  find_package(nlohmann_json REQUIRED)
  algchain_test(tool_e2e_test SOURCES tool_e2e_test.cpp
    LIBS algchain_tool_core PkgConfig::PNG nlohmann_json::nlohmann_json)
  # Under a cross-compiling emulator the test starts the tool through it too.
  string(REPLACE ";" "|" tool_launcher "${CMAKE_CROSSCOMPILING_EMULATOR}")
  target_compile_definitions(tool_e2e_test PRIVATE
    ALGCHAIN_TOOL="$<TARGET_FILE:algchain_tool>"
    ALGCHAIN_TOOL_LAUNCHER="${tool_launcher}"
    ALGCHAIN_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
    ALGCHAIN_FIXTURE_MODULES="$<TARGET_FILE:algchain_tool_fixture_modules>"
    ALGCHAIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ALGCHAIN_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples")
  add_dependencies(tool_e2e_test algchain_tool algchain_tool_fixture_modules
    ${ALGCHAIN_TOOL_MODULES})
endif()

# run over many calls (lists, folders, -j, shards, sweeps) and summarize, on
# the example store's playback chain.
if(tool_modules_built)
  algchain_test(tool_batch_test SOURCES tool_batch_test.cpp
    LIBS algchain_tool_core nlohmann_json::nlohmann_json)
  string(REPLACE ";" "|" tool_launcher "${CMAKE_CROSSCOMPILING_EMULATOR}")
  target_compile_definitions(tool_batch_test PRIVATE
    ALGCHAIN_TOOL="$<TARGET_FILE:algchain_tool>"
    ALGCHAIN_TOOL_LAUNCHER="${tool_launcher}"
    ALGCHAIN_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
    ALGCHAIN_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples")
  add_dependencies(tool_batch_test algchain_tool ${ALGCHAIN_TOOL_MODULES})
endif()
