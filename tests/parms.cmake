algchain_test(parms_test SOURCES parms_test.cpp ENV LOCPATH=${CMAKE_BINARY_DIR}/locale)

# A locale whose decimal point is a comma, for the case that the number
# reader ignores LC_NUMERIC: made here, as a workstation may have none
# installed (Debian's locales package holds the sources). Without it the
# case skips.
find_program(ALGCHAIN_LOCALEDEF localedef)
if(ALGCHAIN_LOCALEDEF AND EXISTS /usr/share/i18n/locales/de_DE)
  set(comma_locale ${CMAKE_BINARY_DIR}/locale/de_DE.UTF-8)
  add_custom_command(OUTPUT ${comma_locale}/LC_NUMERIC
    COMMAND ${CMAKE_COMMAND} -E make_directory ${comma_locale}
    COMMAND ${ALGCHAIN_LOCALEDEF} -c -i de_DE -f UTF-8 ${comma_locale}
    COMMENT "Making a locale with a decimal comma for parms_test" VERBATIM)
  add_custom_target(parms_test_locale DEPENDS ${comma_locale}/LC_NUMERIC)
  add_dependencies(parms_test parms_test_locale)
endif()
