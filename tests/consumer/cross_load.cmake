# cmake -DFIRST=<name>=<lib dir> -DSECOND=<name>=<lib dir> -DRUN_PATH=<dirs a:b>
#       -DINCLUDE=<include dir> -DC_COMPILER=... -DREADELF=... -P cross_load.cmake
# Two builds of libalgchain.so (the GN build's and the CMake build's, say)
# must be one library to what is linked against them: the same file name
# and SONAME, libalgchain.so. Against each, a module (consumer_module.c) and
# a host program of the device's API (cross_load_host.c) are linked as a
# vendor would link them, with no run path; then each host runs with its
# own build's library on the loader path and loads the module linked
# against the other build. A module that records another name finds no
# such library there and fails to load. RUN_PATH adds the folders of what
# both builds' libraries need (the platform's libraries). The temporary
# folder is removed in every case.
cmake_minimum_required(VERSION 3.16)

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${what} failed (${rc})\n${out}\n${err}")
  endif()
  set(step_output "${out}${err}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND mktemp -d /tmp/algchain-cross-load-XXXXXX
  OUTPUT_VARIABLE tmp OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot make a temporary folder")
endif()

set(builds "")
foreach(given "${FIRST}" "${SECOND}")
  string(REGEX MATCH "^([a-z_0-9]+)=(.+)$" matched "${given}")
  if(NOT matched)
    message(FATAL_ERROR "expected NAME=LIBDIR, got '${given}'")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(${name}_dir ${CMAKE_MATCH_2})
  list(APPEND builds ${name})
  execute_process(COMMAND ${READELF} -d ${${name}_dir}/libalgchain.so OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "Library soname: \\[libalgchain\\.so\\]")
    message(SEND_ERROR "${name}: libalgchain.so has no SONAME libalgchain.so:\n${dynamic}")
  endif()
  file(MAKE_DIRECTORY ${tmp}/${name})
  # As the vendor's build finds what the library needs: -rpath-link.
  set(link -I${INCLUDE} -L${${name}_dir} -lalgchain -Wl,-rpath-link,${${name}_dir}:${RUN_PATH})
  run_step("${name}: link the module" ${C_COMPILER} -std=c11 -Wall -Wextra -Werror -shared -fPIC
    -fvisibility=hidden ${CMAKE_CURRENT_LIST_DIR}/consumer_module.c ${link}
    -o ${tmp}/${name}/libconsumer_module.so)
  run_step("${name}: link the host" ${C_COMPILER} -std=c11 -Wall -Wextra -Werror
    ${CMAKE_CURRENT_LIST_DIR}/cross_load_host.c ${link} -ldl -o ${tmp}/${name}/cross_load_host)
  execute_process(COMMAND ${READELF} -d ${tmp}/${name}/libconsumer_module.so
    OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "\\(NEEDED\\) +Shared library: \\[libalgchain\\.so\\]")
    message(SEND_ERROR "${name}: the module does not need libalgchain.so:\n${dynamic}")
  endif()
endforeach()

foreach(pair "0;1" "1;0")
  list(GET pair 0 host)
  list(GET pair 1 module)
  list(GET builds ${host} host)
  list(GET builds ${module} module)
  run_step("the module linked against ${module}, loaded with ${host}'s library"
    ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${${host}_dir}:${RUN_PATH}"
    ${tmp}/${host}/cross_load_host ${tmp}/${module}/libconsumer_module.so consumer_gain_itf)
  message(STATUS "${module} module with ${host}'s library: ${step_output}")
endforeach()
file(REMOVE_RECURSE ${tmp})
