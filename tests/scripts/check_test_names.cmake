# Every test name ctest lists is printable text: no bytes of a parameter
# that GoogleTest could only dump ("16-byte object <90-CB ...>").
# cmake -DBUILD_DIR=<build> -DCTEST=<ctest> -P check_test_names.cmake
execute_process(COMMAND ${CTEST} -N --test-dir ${BUILD_DIR}
  OUTPUT_VARIABLE listed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed (${status})")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" tests "${listed}")
list(LENGTH tests count)
if(count LESS 10)
  message(FATAL_ERROR "ctest -N listed ${count} tests:\n${listed}")
endif()
set(bad "")
foreach(t IN LISTS tests)
  if(t MATCHES "byte object|GetParam|[^ -~]")
    string(APPEND bad "  ${t}\n")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "test names that are not plain text:\n${bad}")
endif()
message(STATUS "${count} test names, all plain text")
