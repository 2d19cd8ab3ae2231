# cmake -DBUILD_DIR=... -DCONSUMER_SOURCE=... -DLIBDIR=... -DGENERATOR=...
#       -DREADELF=... [-DC_COMPILER=...] [-DTOOLCHAIN=...] [-DEMULATOR=a|b|c] [-DSANITIZE=...]
#       [-DCFI=ON]
#       -P check_install.cmake
# Installs BUILD_DIR into a temporary prefix, checks what lands there, then
# configures, builds and runs the consumer against it with pkg-config and
# with find_package, and once more with plain compiler calls and the flags
# that pkg-config gives. The temporary folder is removed in every case.
cmake_minimum_required(VERSION 3.16)

string(REPLACE "|" ";" emulator "${EMULATOR}")

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${what} failed (${rc})\n${out}\n${err}")
    set(step_failed TRUE PARENT_SCOPE)
  else()
    set(step_failed FALSE PARENT_SCOPE)
  endif()
  set(step_output "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect_files prefix)
  foreach(file ${ARGN})
    if(NOT EXISTS ${prefix}/${file})
      message(SEND_ERROR "not installed: ${file}")
    endif()
  endforeach()
endfunction()

function(expect_no_files prefix)
  foreach(file ${ARGN})
    if(EXISTS ${prefix}/${file})
      message(SEND_ERROR "installed but should not be: ${file}")
    endif()
  endforeach()
endfunction()

execute_process(COMMAND mktemp -d /tmp/algchain-install-XXXXXX
  OUTPUT_VARIABLE tmp OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot make a temporary folder")
endif()
set(prefix ${tmp}/prefix)
set(libdir ${prefix}/${LIBDIR})

# Everything.
run_step("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
expect_files(${prefix}
  include/algchain.h include/algchain_host.h
  ${LIBDIR}/libalgchain.so
  ${LIBDIR}/libhilog.so ${LIBDIR}/libosalbase.z.so ${LIBDIR}/libaudio_xml_parser.so
  ${LIBDIR}/pkgconfig/algchain.pc
  ${LIBDIR}/cmake/algchain/algchainConfig.cmake
  ${LIBDIR}/cmake/algchain/algchainConfigVersion.cmake
  share/algchain/audiohal_alg_store.rng
  share/doc/algchain/store-format.md share/doc/algchain/architecture.md
  share/doc/algchain/algchain-json.md share/doc/algchain/audiohal_alg_store.rng)
# The module pack's libraries are named libalg_<module>.so.
file(GLOB modules RELATIVE ${BUILD_DIR}/lib ${BUILD_DIR}/lib/libalg_*.so)
foreach(module ${modules})
  expect_files(${prefix} ${LIBDIR}/algchain/${module})
endforeach()
if(EXISTS ${BUILD_DIR}/bin/algchain)
  expect_files(${prefix} bin/algchain share/man/man1/algchain.1
    share/bash-completion/completions/algchain)
endif()
execute_process(COMMAND ${READELF} -d ${libdir}/libalgchain.so OUTPUT_VARIABLE dynamic)
# One name for the file and the SONAME, as the GN build and a device image
# have it: a module linked here records the name the device loads.
if(NOT dynamic MATCHES "Library soname: \\[libalgchain\\.so\\]")
  message(SEND_ERROR "libalgchain.so has no SONAME libalgchain.so:\n${dynamic}")
endif()
# It finds the stand-ins beside it by itself; the build tree's copy has no
# run path, so that the tests choose the loader path.
if(NOT dynamic MATCHES "\\(RUNPATH\\) +Library runpath: \\[\\$ORIGIN\\]")
  message(SEND_ERROR "installed libalgchain.so has no RUNPATH $ORIGIN:\n${dynamic}")
endif()
execute_process(COMMAND ${READELF} -d ${BUILD_DIR}/lib/libalgchain.so OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "R(UN)?PATH")
  message(SEND_ERROR "the build tree's libalgchain.so has a run path:\n${dynamic}")
endif()
file(GLOB_RECURSE probe ${prefix}/*probe*)
if(probe)
  message(SEND_ERROR "the test-only probe module was installed: ${probe}")
endif()
file(GLOB_RECURSE noentry ${prefix}/*xml_noentry*)
if(noentry)
  message(SEND_ERROR "a test decoy was installed: ${noentry}")
endif()

# What a device takes: the library and the module pack; the tool and the
# stand-ins are workstation components.
set(device ${tmp}/device)
foreach(component runtime modules)
  run_step("cmake --install --component ${component}"
    ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${device} --component ${component})
endforeach()
expect_files(${device} ${LIBDIR}/libalgchain.so)
foreach(module ${modules})
  expect_files(${device} ${LIBDIR}/algchain/${module})
endforeach()
expect_no_files(${device} ${LIBDIR}/libhilog.so ${LIBDIR}/libosalbase.z.so
  ${LIBDIR}/libaudio_xml_parser.so bin/algchain include/algchain.h)

# The installed command finds the prefix's libraries by itself (its exit
# status for --help is its own business; the loader's failure is not).
if(EXISTS ${prefix}/bin/algchain)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
    ${emulator} ${prefix}/bin/algchain --help
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 127 OR "${out}${err}" MATCHES "error while loading shared libraries")
    message(SEND_ERROR "installed algchain cannot load its libraries (${rc}):\n${out}${err}")
  endif()
endif()

# The consumer, both ways.
set(configure_args -G ${GENERATOR})
if(TOOLCHAIN)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
elseif(C_COMPILER)
  list(APPEND configure_args -DCMAKE_C_COMPILER=${C_COMPILER})
endif()
# A sanitized library needs a sanitized program to load it.
if(SANITIZE STREQUAL "address")
  set(flags "-fsanitize=address,undefined -fno-sanitize-recover=undefined")
elseif(SANITIZE STREQUAL "thread")
  set(flags "-fsanitize=thread")
elseif(CFI)
  # Cross-DSO CFI: the library's checks call a runtime that the program
  # links, so the program is built with CFI too.
  set(flags "-flto=thin -fvisibility=default -fsanitize=cfi-vcall,cfi-icall")
  string(APPEND flags " -fsanitize-cfi-cross-dso -fno-sanitize-trap=cfi")
endif()
# clang's tree links its ASan runtime as a shared library (so that modules
# link with their undefined checks); so must the consumer, which then finds
# that runtime through its run path.
set(link_flags "${flags}")
if(SANITIZE STREQUAL "address" AND C_COMPILER MATCHES "clang")
  execute_process(COMMAND ${C_COMPILER} -print-runtime-dir
    OUTPUT_VARIABLE runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(APPEND link_flags " -shared-libasan -Wl,-rpath,${runtime_dir}")
elseif(CFI)
  string(APPEND link_flags " -fuse-ld=lld")
endif()
if(flags)
  list(APPEND configure_args "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}"
    "-DCMAKE_MODULE_LINKER_FLAGS=${link_flags}")
endif()

# A sanitizer's (or CFI's) dlopen interceptor makes the loader see the
# runtime as the caller, whose run path does not lead to the XML utility;
# only there the loader path is given.
if(flags)
  set(run_env LD_LIBRARY_PATH=${libdir})
else()
  set(run_env --unset=LD_LIBRARY_PATH)
endif()

foreach(way pkgconfig package)
  set(build ${tmp}/consumer-${way})
  if(way STREQUAL "pkgconfig")
    set(env PKG_CONFIG_PATH=${libdir}/pkgconfig)
    set(args -DCONSUMER_USE_PKGCONFIG=ON)
  else()
    set(env --unset=PKG_CONFIG_PATH)
    set(args -DCONSUMER_USE_PKGCONFIG=OFF -DCMAKE_PREFIX_PATH=${prefix})
  endif()
  run_step("consumer (${way}): configure" ${CMAKE_COMMAND} -E env ${env}
    ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${build} ${configure_args} ${args})
  if(step_failed)
    continue()
  endif()
  run_step("consumer (${way}): build" ${CMAKE_COMMAND} --build ${build})
  if(step_failed)
    continue()
  endif()
  # No loader path: the program finds the installed library through the run
  # path CMake gives it, the library the stand-ins and the XML utility
  # through its own.
  run_step("consumer (${way}): run" ${CMAKE_COMMAND} -E env ${run_env}
    ${emulator} ${build}/consumer_host ${build}/libconsumer_module.so)
  message(STATUS "consumer (${way}): ${step_output}")
endforeach()

# The pkg-config file as a plain makefile uses it, without CMake's help
# (CMake links libraries by full path and adds run paths of its own).
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
  pkg-config --cflags --libs algchain
  OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "pkg-config --cflags --libs algchain failed")
else()
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  separate_arguments(flags UNIX_COMMAND "${link_flags}")
  set(build ${tmp}/consumer-plain)
  file(MAKE_DIRECTORY ${build})
  run_step("consumer (plain): module" ${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${flags}
    -shared -fPIC -fvisibility=hidden ${CONSUMER_SOURCE}/consumer_module.c ${pc_flags}
    -o ${build}/libconsumer_module.so)
  # A program outside the system's folders names the prefix in its run path;
  # the library then finds the rest by itself.
  run_step("consumer (plain): host" ${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${flags}
    ${CONSUMER_SOURCE}/consumer_host.c ${pc_flags} -ldl -Wl,-rpath,${libdir}
    -o ${build}/consumer_host)
  if(NOT step_failed)
    run_step("consumer (plain): run" ${CMAKE_COMMAND} -E env ${run_env}
      ${emulator} ${build}/consumer_host ${build}/libconsumer_module.so)
    message(STATUS "consumer (plain): ${step_output}")
  endif()
endif()

file(REMOVE_RECURSE ${tmp})
