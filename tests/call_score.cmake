# The figures of a voice call from its parts, on made calls whose answers are known.
if(TARGET algchain_call_score)
  algchain_test(call_score_test SOURCES call_score_test.cpp LIBS algchain_call_score)
endif()
