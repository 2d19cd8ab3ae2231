# The algchain command: its pieces, then the built tool end to end.
algchain_test(tool_unit_test SOURCES tool_unit_test.cpp LIBS algchain_tool_core)
