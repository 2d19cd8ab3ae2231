algchain_test(config_test SOURCES config_test.cpp INTERNAL)

# The public header compiles as strict C11 and keeps the ABI layout there too.
add_test(NAME header_c11_check
  COMMAND ${CMAKE_C_COMPILER} -std=c11 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only
          -I${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/header_c11_check.c)
