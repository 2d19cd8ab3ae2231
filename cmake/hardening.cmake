# Hardening of everything built here (the library, the stand-ins, the module
# pack, and the tests with them): stack protector, checked libc calls, full
# RELRO with immediate binding, a stack that is not executable and, on
# AArch64, pointer authentication and branch target marks.
option(ALGCHAIN_HARDEN "Build with the hardening flags" ON)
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
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  add_compile_options(-mbranch-protection=standard)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
