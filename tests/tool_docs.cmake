# The tool's manual page and bash completion against its option table.
if(TARGET algchain_tool_core)
  algchain_test(tool_docs_test SOURCES tool_docs_test.cpp LIBS algchain_tool_core)
  target_compile_definitions(tool_docs_test PRIVATE
    ALGCHAIN_TOOL_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tools/algchain")
endif()
