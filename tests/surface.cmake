# The library's surface: its exported set, its log format section, the
# hardening of every shipped ELF, and the tree's style. Also in a build
# without host extensions (ALGCHAIN_EXPORT_SET_FRAGMENTS, top-level
# CMakeLists.txt).
if(ALGCHAIN_HOST_EXTENSIONS)
  set(algchain_host_header -DHOST=${CMAKE_SOURCE_DIR}/include/algchain_host.h)
endif()
# What clang's instrumentation adds to the table: the function types its
# -fsanitize=function checks, and the bounds of the fuzzers' coverage
# sections.
if(ALGCHAIN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(algchain_sanitizer_symbols "-DIGNORE=^(_ZT[IS]F|__(start|stop)___sancov_)")
endif()
add_test(NAME exported_symbols
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:algchain> -DNM=${CMAKE_NM}
          -DEXPECTED=${CMAKE_CURRENT_LIST_DIR}/exported_symbols.txt ${algchain_host_header}
          ${algchain_sanitizer_symbols}
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_exports.cmake)
# Every log format whole in the format section (the offsets each call passes
# are checked by hilog_offset_test).
if(CMAKE_READELF)
  set(ALGCHAIN_READELF ${CMAKE_READELF})
else()
  find_program(ALGCHAIN_READELF NAMES readelf llvm-readelf llvm-readelf-14 REQUIRED)
endif()
add_test(NAME hilog_section
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:algchain> -DREADELF=${ALGCHAIN_READELF}
          -DSOURCES=${CMAKE_SOURCE_DIR}/src
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_hilog_section.cmake)

# What a device gets and what stands in for its libraries on a workstation.
if(ALGCHAIN_HARDEN)
  set(hardened algchain)
  foreach(target hilog osalbase audio_xml_parser alg_gain alg_mix alg_convert alg_resample
                 alg_aec alg_voice)
    if(TARGET ${target})
      list(APPEND hardened ${target})
    endif()
  endforeach()
  set(hardened_files "")
  foreach(target ${hardened})
    list(APPEND hardened_files $<TARGET_FILE:${target}>)
  endforeach()
  list(JOIN hardened_files "|" hardened_files)
  add_test(NAME elf_hardening
    COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DOBJDUMP=${CMAKE_OBJDUMP}
            "-DFILES=${hardened_files}"
            -DARCH=${CMAKE_SYSTEM_PROCESSOR} -DFORTIFIED=$<BOOL:$<STREQUAL:${ALGCHAIN_SANITIZE},>>
            -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_hardening.cmake)
endif()

# Style is checked, not reviewed.
find_program(CLANG_FORMAT NAMES clang-format clang-format-14)
if(CLANG_FORMAT)
  add_test(NAME clang_format
    COMMAND ${CMAKE_COMMAND} -DCLANG_FORMAT=${CLANG_FORMAT} -DROOT=${CMAKE_SOURCE_DIR}
            -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_format.cmake)
  set_tests_properties(clang_format PROPERTIES LABELS lint)
endif()
