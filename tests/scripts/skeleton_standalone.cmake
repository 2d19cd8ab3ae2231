# cmake -DBUILD_DIR=... -DSKELETON_SOURCE=... -DGENERATOR=... -DNM=... -P skeleton_standalone.cmake
# Installs the library's runtime and devel files into a temporary prefix,
# builds examples/module_skeleton on its own against them with its own
# CMakeLists, and checks that the module exports its interface function
# and nothing else. The temporary folder is removed in every case.
cmake_minimum_required(VERSION 3.16)

execute_process(COMMAND mktemp -d /tmp/algchain-skeleton-XXXXXX
  OUTPUT_VARIABLE tmp OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot make a temporary folder")
endif()

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE ${tmp})
    message(FATAL_ERROR "${what} failed (${rc})\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

foreach(component runtime devel)
  step("cmake --install --component ${component}"
    ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${tmp}/prefix --component ${component})
endforeach()
step("configure the skeleton" ${CMAKE_COMMAND} -S ${SKELETON_SOURCE} -B ${tmp}/build
  -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${tmp}/prefix)
step("build the skeleton" ${CMAKE_COMMAND} --build ${tmp}/build)
step("list its symbols" ${NM} -D --defined-only ${tmp}/build/libalg_skeleton.so)
string(REGEX MATCHALL "[0-9a-f]+ [TDBRW] [^\n]+" exported "${step_output}")
file(REMOVE_RECURSE ${tmp})
if(NOT exported MATCHES "^[0-9a-f]+ T skeleton_module_itf$")
  message(FATAL_ERROR "libalg_skeleton.so should export skeleton_module_itf alone:\n${exported}")
endif()
message(STATUS "the skeleton builds on its own and exports skeleton_module_itf alone")
