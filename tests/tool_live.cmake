# algchain live end to end against a private PipeWire daemon that the test
# starts (tests/fixtures/pipewire/); it skips where the daemon cannot start.
# Not in cross builds: the daemon and pw-play are the host's programs.
if(TARGET algchain_tool AND NOT CMAKE_CROSSCOMPILING)
  algchain_test(tool_live_test SOURCES tool_live_test.cpp)
  target_compile_definitions(tool_live_test PRIVATE
    ALGCHAIN_TOOL="$<TARGET_FILE:algchain_tool>"
    ALGCHAIN_GAIN_LIB="$<TARGET_FILE:alg_gain>"
    ALGCHAIN_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples"
    ALGCHAIN_PW_TEST_DAEMON="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/pipewire/start-test-daemon.sh")
  add_dependencies(tool_live_test algchain_tool alg_gain alg_mix alg_resample alg_aec)
endif()

# live's audio path without the graph: the example voice call fed in each
# order the graph may run its streams in.
if(TARGET algchain_tool_core AND TARGET alg_aec)
  algchain_test(live_path_test SOURCES live_path_test.cpp LIBS algchain_tool_core)
  target_compile_definitions(live_path_test PRIVATE
    ALGCHAIN_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
    ALGCHAIN_EXAMPLE_STORE="${CMAKE_SOURCE_DIR}/examples/audiohal_alg_store.xml")
  add_dependencies(live_path_test alg_mix alg_resample alg_aec)
endif()
