# The test kit's registration, for tests/ and for the module folders, which
# declare their own test targets beside their sources.
#
# algchain_test(NAME SOURCES ... [LIBS ...] [INCLUDES ...] [ENV VAR=value]
#               [RPATH dirs] [INTERNAL] [FAILING_ALLOC] [WRAP_ALLOC])
# INTERNAL tests link the library's objects directly so that they can call
# internal steps; the others see only the exported surface.
# FAILING_ALLOC links the whole-process failing allocator, WRAP_ALLOC the
# calloc shim for the library objects linked in (support/failing_alloc.h).
include_guard(DIRECTORY)
find_package(GTest REQUIRED)
include(GoogleTest)
enable_testing()

set(ALGCHAIN_TEST_KIT ${CMAKE_CURRENT_LIST_DIR})
if(NOT TARGET algchain_test_support)
  add_library(algchain_test_support STATIC ${ALGCHAIN_TEST_KIT}/log_capture.cpp)
  target_include_directories(algchain_test_support PUBLIC ${ALGCHAIN_TEST_KIT})
  target_link_libraries(algchain_test_support PUBLIC hilog GTest::gtest)
endif()

# The loader path every test runs with: the platform stand-ins and the XML
# utility. A test that needs another view of the loader path passes
# ENV "LD_LIBRARY_PATH=...".
set(ALGCHAIN_TEST_LD_PATH "${CMAKE_BINARY_DIR}/lib:${CMAKE_BINARY_DIR}/lib/xml")

function(algchain_test name)
  cmake_parse_arguments(T "INTERNAL;FAILING_ALLOC;WRAP_ALLOC" "" "SOURCES;LIBS;INCLUDES;ENV;RPATH" ${ARGN})
  if(T_FAILING_ALLOC AND T_WRAP_ALLOC)
    message(FATAL_ERROR "algchain_test(${name}): one failing allocator reach at a time")
  endif()
  if(T_FAILING_ALLOC)
    list(APPEND T_SOURCES ${ALGCHAIN_TEST_KIT}/failing_alloc.cpp)
  endif()
  if(T_WRAP_ALLOC)
    list(APPEND T_SOURCES ${ALGCHAIN_TEST_KIT}/wrap_alloc.cpp)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_FAILING_ALLOC AND ALGCHAIN_SANITIZE)
    # The sanitizers bring their own allocator; the sweeps skip there.
    target_compile_definitions(${name} PRIVATE ALGCHAIN_SANITIZED=1)
  endif()
  if(T_WRAP_ALLOC)
    target_link_options(${name} PRIVATE -Wl,--wrap=calloc -Wl,--wrap=aligned_alloc)
  endif()
  # DT_RPATH, which the loader also applies to what libalgchain.so loads:
  # the stand-ins and the XML utility, unless a test asks for another view.
  if(NOT T_RPATH)
    set(T_RPATH "${CMAKE_BINARY_DIR}/lib;${CMAKE_BINARY_DIR}/lib/xml")
  endif()
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${T_RPATH}")
  target_link_libraries(${name} PRIVATE algchain_test_support GTest::gtest_main ${T_LIBS})
  target_include_directories(${name} PRIVATE ${T_INCLUDES})
  if(T_INTERNAL)
    # Exported so that module libraries loaded by the test bind to this copy.
    target_link_libraries(${name} PRIVATE algchain_internal)
    set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  else()
    target_link_libraries(${name} PRIVATE algchain)
  endif()
  # gtest_discover_tests keeps only the first entry of an ENVIRONMENT list, so
  # a test gets one variable: the loader path, or what ENV gives instead (the
  # run path already finds the libraries).
  if(T_ENV)
    list(LENGTH T_ENV env_count)
    if(env_count GREATER 1)
      message(FATAL_ERROR "algchain_test(${name}): ENV takes one VAR=value")
    endif()
    set(env "${T_ENV}")
  else()
    set(env "LD_LIBRARY_PATH=${ALGCHAIN_TEST_LD_PATH}")
  endif()
  # NO_PRETTY_VALUES: the case names say which row runs; a parameter that
  # GoogleTest cannot print would otherwise put its raw bytes in the name.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "${env}")
endfunction()
