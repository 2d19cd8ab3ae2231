# The concurrency case registers thousands of times; keep its INFO lines off
# stderr (the capture sink still sees every line).
algchain_test(pre_manage_test SOURCES pre_manage_test.cpp ENV HILOG_LEVEL=W)
algchain_test(pre_manage_internal_test SOURCES pre_manage_internal_test.cpp INTERNAL
  WRAP_ALLOC)
