add_test(NAME exported_symbols
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:algchain> -DNM=${CMAKE_NM}
          -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/exported_symbols.txt
          -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_exports.cmake)
add_test(NAME hilog_section
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:algchain> -DOBJCOPY=${CMAKE_OBJCOPY}
          -DSOURCES=${CMAKE_SOURCE_DIR}/src -DOUT=${CMAKE_CURRENT_BINARY_DIR}/hilog_section.bin
          -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_hilog_section.cmake)
