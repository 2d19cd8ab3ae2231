# cmake -DRUN_CLANG_TIDY=<run-clang-tidy> -DCLANG_TIDY=<clang-tidy> -DROOT=<source dir>
#       -DBUILD_DIR=<build dir with compile_commands.json> [-DJOBS=<n>] -P check_tidy.cmake
# JOBS defaults to the cores this process may run on (nproc), at most 8.
# The library, the modules and the tool pass the checks of .clang-tidy. Tests
# and benchmarks are not part of the run.
if(NOT JOBS)
  execute_process(COMMAND nproc OUTPUT_VARIABLE JOBS OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT JOBS MATCHES "^[0-9]+$")
    set(JOBS 2)
  elseif(JOBS GREATER 8)
    set(JOBS 8)
  endif()
endif()
if(NOT EXISTS ${BUILD_DIR}/compile_commands.json)
  message(FATAL_ERROR "${BUILD_DIR}/compile_commands.json is missing")
endif()
execute_process(COMMAND git ls-files -- src/*.cpp modules/*.c modules/*.cpp tools/*.cpp
                WORKING_DIRECTORY ${ROOT} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(STATUS "not a git checkout; nothing to check")
  return()
endif()
string(REGEX MATCHALL "[^\n]+" files "${out}")
list(FILTER files EXCLUDE REGEX "_test\\.cpp$")
set(patterns "")
foreach(f ${files})
  string(REPLACE "." "\\." f "${f}")
  list(APPEND patterns "${ROOT}/${f}$")
endforeach()
list(JOIN patterns "|" regex)
execute_process(COMMAND ${RUN_CLANG_TIDY} -quiet -clang-tidy-binary ${CLANG_TIDY}
                        -p ${BUILD_DIR} -j ${JOBS}
                        -extra-arg=-Wno-unknown-warning-option "${regex}"
                WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "clang-tidy findings (see .clang-tidy):\n${log}\n${err}")
endif()
list(LENGTH files n)
message(STATUS "${n} files pass .clang-tidy")
