# The algchain command against hostile modules, signals, limits and memory
# running out: its own process swept allocation by allocation (the failing
# allocator), and the built tool started with a module that hangs or writes
# out of bounds.
add_library(fixture_hung_module SHARED fixtures/modules/hung_module.c)
add_library(fixture_overrun_module SHARED fixtures/modules/overrun_module.c)
foreach(fixture fixture_hung_module fixture_overrun_module)
  target_include_directories(${fixture} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  set_target_properties(${fixture} PROPERTIES C_VISIBILITY_PRESET hidden)
endforeach()

algchain_test(tool_faults_test SOURCES tool_faults_test.cpp LIBS algchain_tool_core FAILING_ALLOC)
string(REPLACE ";" "|" tool_faults_launcher "${CMAKE_CROSSCOMPILING_EMULATOR}")
target_compile_definitions(tool_faults_test PRIVATE
  ALGCHAIN_TOOL="$<TARGET_FILE:algchain_tool>"
  ALGCHAIN_TOOL_LAUNCHER="${tool_faults_launcher}"
  ALGCHAIN_FIXTURE_MODULES="$<TARGET_FILE:algchain_tool_fixture_modules>"
  ALGCHAIN_HUNG_MODULE="$<TARGET_FILE:fixture_hung_module>"
  ALGCHAIN_OVERRUN_MODULE="$<TARGET_FILE:fixture_overrun_module>"
  ALGCHAIN_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples")
add_dependencies(tool_faults_test algchain_tool algchain_tool_fixture_modules
  fixture_hung_module fixture_overrun_module)
