# cmake -DLIB=<libalgchain.so> -DREADELF=<readelf> -DSOURCES=<src dir> -P ...
# Every log call under SOURCES has a literal format, and that format, prefix
# included, stands whole as one string of the section "_hilog_" of LIB as
# `readelf -p _hilog_` prints it. (That each call hands the logger the
# offset of its own format is checked by the test hilog_offset_test.)

# CMake lists split at ';' and keep '[' ... ']' together, so these three
# stand in for themselves until a text is shown.
macro(hide var)
  string(REPLACE ";" "<SC>" ${var} "${${var}}")
  string(REPLACE "[" "<LB>" ${var} "${${var}}")
  string(REPLACE "]" "<RB>" ${var} "${${var}}")
endmacro()
macro(show var)
  string(REPLACE "<SC>" ";" ${var} "${${var}}")
  string(REPLACE "<LB>" "[" ${var} "${${var}}")
  string(REPLACE "<RB>" "]" ${var} "${${var}}")
endmacro()

execute_process(COMMAND ${READELF} -p _hilog_ ${LIB}
                OUTPUT_VARIABLE dump ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dump MATCHES "String dump of section '_hilog_'")
  message(FATAL_ERROR "no _hilog_ section in ${LIB}: ${err}")
endif()
# readelf shows a line feed inside a string as "\n", a line break and an
# indent (at its end, as "\n" alone), and a tab as "^I".
string(REGEX REPLACE "\\\\n\n +([^[ ])" "\\\\n\\1" dump "${dump}")
hide(dump)
string(REPLACE "\n" ";" dump_lines "${dump}")
set(strings "")
foreach(line IN LISTS dump_lines)
  if(line MATCHES "^ *<LB> *[0-9a-f]+<RB> +(.*)$")
    list(APPEND strings "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(lit "\"([^\"\\\\]|\\\\.)*\"")
set(ws "[ \t\r\n]*")
set(arg "[^,]*,")
file(GLOB_RECURSE sources ${SOURCES}/*.cpp ${SOURCES}/*.h)
set(count 0)
set(missing "")
foreach(src IN LISTS sources)
  file(READ ${src} text)
  hide(text)
  # Comments may name the macros; strings never hold "//" or "/*" here.
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  # Macro definitions are not calls.
  string(REGEX REPLACE "#[ \t]*define([^\n]*\\\\\n)*[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "ALG_LOG(_AT|[DIWE])\\(" calls "${text}")
  string(REGEX MATCHALL
         "ALG_LOG[DIWE]\\(${ws}(${lit}${ws})+|ALG_LOG_AT\\(${arg}${arg}${arg}${ws}(${lit}${ws})+"
         formats "${text}")
  list(LENGTH calls call_count)
  list(LENGTH formats format_count)
  if(NOT call_count EQUAL format_count)
    message(FATAL_ERROR "${src}: ${call_count} log calls but ${format_count} literal formats; "
                        "every log call takes its format as a literal")
  endif()
  foreach(call IN LISTS formats)
    string(REGEX REPLACE "^ALG_LOG_AT\\(${arg}${arg}${arg}" "" call "${call}")
    string(REGEX REPLACE "^ALG_LOG[DIWE]\\(" "" call "${call}")
    string(REGEX MATCHALL "${lit}" pieces "${call}")
    set(msg "")
    foreach(piece IN LISTS pieces)
      string(REGEX REPLACE "^\"(.*)\"$" "\\1" piece "${piece}")
      string(APPEND msg "${piece}")
    endforeach()
    # The escapes the sources use, in readelf's spelling; "\n" stays.
    string(REPLACE "\\\\" "<BS>" msg "${msg}")
    string(REPLACE "\\\"" "\"" msg "${msg}")
    string(REPLACE "\\t" "^I" msg "${msg}")
    if(msg MATCHES "\\\\[^n]")
      message(FATAL_ERROR "${src}: an escape this check does not know in \"${msg}\"")
    endif()
    string(REPLACE "<BS>" "\\" msg "${msg}")
    set(want "<LB>%{public}s:%{public}d<RB>: ${msg}")
    list(FIND strings "${want}" at)
    if(at EQUAL -1)
      show(want)
      string(APPEND missing "\n  ${want}    (${src})")
    endif()
    math(EXPR count "${count} + 1")
  endforeach()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no log calls found under ${SOURCES}")
endif()
if(NOT missing STREQUAL "")
  message(FATAL_ERROR "formats not in _hilog_ as whole strings:${missing}")
endif()
message(STATUS "${count} log formats found whole in _hilog_")
