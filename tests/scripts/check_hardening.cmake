# cmake -DREADELF=<readelf> -DFILES=<a|b|...> -DARCH=<processor> [-DOBJDUMP=<objdump>]
#       [-DFORTIFIED=1] -P check_hardening.cmake
# Each shared object is hardened: full RELRO (a GNU_RELRO segment and
# immediate binding), a stack that is not executable, the stack protector
# (a reference to __stack_chk_fail) and, on AArch64, return addresses signed
# (paciasp) and every exported function a branch target (its first
# instruction "bti c" or paciasp, which also serves as one). The code is looked
# at rather than the GNU property note, which the linker drops when the C
# runtime's start files carry none (Debian 12's do not). With FORTIFIED, the
# objects together call checked libc functions (__*_chk).
string(REPLACE "|" ";" files "${FILES}")
set(problems "")
set(fortified_calls "")
foreach(file ${files})
  get_filename_component(name ${file} NAME)
  execute_process(COMMAND ${READELF} -W -l -d --dyn-syms -n ${file}
    OUTPUT_VARIABLE elf RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(APPEND problems "${name}: readelf failed")
    continue()
  endif()
  if(NOT elf MATCHES "\n *GNU_RELRO ")
    list(APPEND problems "${name}: no GNU_RELRO segment")
  endif()
  if(NOT elf MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT elf MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
    list(APPEND problems "${name}: no BIND_NOW")
  endif()
  if(NOT elf MATCHES "\n *GNU_STACK [^\n]* RW  ")
    list(APPEND problems "${name}: the stack is executable or unmarked")
  endif()
  if(NOT elf MATCHES "UND __stack_chk_fail")
    # The strong protector guards only functions with arrays or addresses of
    # locals; an object without any must show the flag in its producer
    # strings (GCC records them in the debug information).
    execute_process(COMMAND ${READELF} --debug-dump=info ${file}
      OUTPUT_VARIABLE info RESULT_VARIABLE info_rc ERROR_QUIET)
    if(NOT info_rc EQUAL 0)
      # llvm-readelf (a clang build's) has no debug dump; binutils' reads
      # any target's.
      find_program(binutils_readelf NAMES readelf)
      execute_process(COMMAND ${binutils_readelf} --debug-dump=info ${file}
        OUTPUT_VARIABLE info ERROR_QUIET)
    endif()
    string(REGEX MATCHALL "DW_AT_producer[^\n]*" producers "${info}")
    set(unguarded "")
    foreach(producer ${producers})
      if(NOT producer MATCHES "-fstack-protector-strong")
        set(unguarded TRUE)
      endif()
    endforeach()
    if(NOT producers OR unguarded)
      list(APPEND problems "${name}: no reference to __stack_chk_fail")
    endif()
  endif()
  if(ARCH MATCHES "^(aarch64|arm64)$")
    execute_process(COMMAND ${OBJDUMP} -d ${file} OUTPUT_VARIABLE code RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      list(APPEND problems "${name}: objdump failed")
    else()
      if(NOT code MATCHES "\tpaciasp")
        list(APPEND problems "${name}: no signed return address (paciasp)")
      endif()
      string(REGEX MATCHALL "FUNC +GLOBAL +DEFAULT +[0-9]+ [A-Za-z_0-9]+" exported "${elf}")
      if(NOT exported)
        list(APPEND problems "${name}: exports no function")
      endif()
      foreach(entry ${exported})
        string(REGEX REPLACE ".* " "" function "${entry}")
        if(NOT code MATCHES "<${function}>:\n[^\n]*\t(bti\tc|paciasp)")
          list(APPEND problems "${name}: ${function} is no branch target (bti c)")
        endif()
      endforeach()
    endif()
  endif()
  string(REGEX MATCHALL "UND __[a-z_]+_chk" calls "${elf}")
  list(APPEND fortified_calls ${calls})
endforeach()
if(FORTIFIED AND NOT fortified_calls)
  list(APPEND problems "no object calls a checked libc function (_FORTIFY_SOURCE)")
endif()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "not hardened:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "${count} objects hardened")
