add_test(NAME exported_symbols
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:algchain> -DNM=${CMAKE_NM}
          -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/exported_symbols.txt
          -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_exports.cmake)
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
          -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_hilog_section.cmake)

# Style is checked, not reviewed.
find_program(CLANG_FORMAT NAMES clang-format clang-format-14)
if(CLANG_FORMAT)
  add_test(NAME clang_format
    COMMAND ${CMAKE_COMMAND} -DCLANG_FORMAT=${CLANG_FORMAT} -DROOT=${CMAKE_SOURCE_DIR}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_format.cmake)
  set_tests_properties(clang_format PROPERTIES LABELS lint)
endif()
