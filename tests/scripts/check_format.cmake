# cmake -DCLANG_FORMAT=<clang-format> -DROOT=<source dir> -P check_format.cmake
# The tree follows .clang-format: every C and C++ file git tracks.
execute_process(COMMAND git ls-files -- *.c *.cpp *.h
                WORKING_DIRECTORY ${ROOT} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(STATUS "not a git checkout; nothing to check")
  return()
endif()
string(REGEX MATCHALL "[^\n]+" files "${out}")
list(FILTER files EXCLUDE REGEX "^fuzz/corpus/")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files}
                WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "files differ from .clang-format (run clang-format -i):\n${err}")
endif()
list(LENGTH files n)
message(STATUS "${n} files follow .clang-format")
