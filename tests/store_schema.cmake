# The store file schema against the tree's store files, the tests' store
# writer and one broken store per fault; and the documented xmllint command
# on the example store.
find_package(LibXml2 REQUIRED)
# Internal: the schema is held to the library's own table of the store.
algchain_test(store_schema_test SOURCES store_schema_test.cpp LIBS LibXml2::LibXml2
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR} INTERNAL)
target_compile_definitions(store_schema_test PRIVATE
  ALGCHAIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  ALGCHAIN_STORE_SCHEMA="${CMAKE_SOURCE_DIR}/docs/audiohal_alg_store.rng")

find_program(XMLLINT xmllint)
if(XMLLINT AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME store_schema_xmllint_example
    COMMAND ${XMLLINT} --noout --relaxng ${CMAKE_SOURCE_DIR}/docs/audiohal_alg_store.rng
            ${CMAKE_SOURCE_DIR}/examples/audiohal_alg_store.xml)
  add_test(NAME store_schema_xmllint_refuses_a_broken_store
    COMMAND ${XMLLINT} --noout --relaxng ${CMAKE_SOURCE_DIR}/docs/audiohal_alg_store.rng
            ${CMAKE_SOURCE_DIR}/tests/fixtures/store/bad/format_trailing_blank.xml)
  # xmllint's verdict, not merely its exit status (a missing schema fails too).
  set_tests_properties(store_schema_xmllint_refuses_a_broken_store PROPERTIES
    PASS_REGULAR_EXPRESSION "format_trailing_blank.xml fails to validate")
endif()
