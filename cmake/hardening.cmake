# Hardening of everything built here (the library, the stand-ins, the module
# pack, and the tests with them): stack protector, checked libc calls, full
# RELRO with immediate binding, a stack that is not executable and, on
# AArch64, pointer authentication and branch target marks. Optionally
# (ALGCHAIN_CFI) clang's control-flow integrity, as the device build has it.
option(ALGCHAIN_HARDEN "Build with the hardening flags" ON)

# What the device build's sanitize block asks of the library, for a clang
# build on a workstation (scripts/cfi_check.sh runs the suite so):
# control-flow integrity on virtual and indirect calls across shared
# objects (cfi_cross_dso, cfi_vcall_icall_only) for everything built, so a
# call through a module's table of the wrong type stops the process; and
# for the library's own objects (algchain_cfi_objects_options, applied in
# the top-level CMakeLists.txt) the integer overflow and bounds checks. On
# the device a failed check traps (debug = false); here it aborts with a
# report that names the call.
option(ALGCHAIN_CFI "clang control-flow integrity, cross-DSO, as on the device" OFF)
set(algchain_cfi_objects_options "")
if(ALGCHAIN_CFI)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ALGCHAIN_CFI needs clang for C and C++")
  endif()
  if(NOT ALGCHAIN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ALGCHAIN_CFI goes without ALGCHAIN_SANITIZE")
  endif()
  set(algchain_cfi_options -fsanitize=cfi-vcall,cfi-icall -fsanitize-cfi-cross-dso
    -fno-sanitize-trap=cfi)
  set(cfi ${algchain_cfi_options})
  # CFI needs LTO, and the driver an explicit visibility: the targets' own
  # (-fvisibility=hidden from their preset) where they set one.
  add_compile_options(-flto=thin ${cfi}
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<STREQUAL:$<TARGET_PROPERTY:CXX_VISIBILITY_PRESET>,>>:-fvisibility=default>
    $<$<AND:$<COMPILE_LANGUAGE:C>,$<STREQUAL:$<TARGET_PROPERTY:C_VISIBILITY_PRESET>,>>:-fvisibility=default>)
  # The checks of a shared object call the runtime that the program links
  # (__cfi_slowpath_diag, the report handlers): they stay undefined in the
  # object, which --no-undefined would refuse, so that stands as a warning
  # here (the other builds keep it an error).
  add_link_options(-flto=thin -fuse-ld=lld ${cfi}
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:LINKER:--warn-unresolved-symbols>
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,MODULE_LIBRARY>:LINKER:--warn-unresolved-symbols>)
  # The device's list of what the checks leave alone (unsigned arithmetic
  # that wraps on purpose), as its sanitize block names it.
  set(algchain_cfi_objects_options
    -fsanitize=signed-integer-overflow,unsigned-integer-overflow,bounds
    -fno-sanitize-recover=signed-integer-overflow,unsigned-integer-overflow,bounds
    -fsanitize-ignorelist=${CMAKE_SOURCE_DIR}/sanitize_blocklist.txt)
endif()

if(NOT ALGCHAIN_HARDEN)
  return()
endif()

add_compile_options(-fstack-protector-strong)
# GCC writes its flags into the debug info; clang only when asked. The ELF
# check reads them there for objects that have no function to guard.
if(CMAKE_C_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-grecord-command-line)
endif()
# FORTIFY needs the optimizer; under a sanitizer it only hides the
# sanitizer's own, better report.
if(ALGCHAIN_SANITIZE STREQUAL "")
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
# Return addresses signed (PAC) and branch targets marked (BTI) where the
# toolchain has both; PAC alone where it has no BTI.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  include(CheckCCompilerFlag)
  check_c_compiler_flag(-mbranch-protection=pac-ret+bti ALGCHAIN_HAS_BTI)
  if(ALGCHAIN_HAS_BTI)
    add_compile_options(-mbranch-protection=pac-ret+bti)
  else()
    add_compile_options(-mbranch-protection=pac-ret)
  endif()
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
