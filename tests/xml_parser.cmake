# The XML utility stand-in, opened through the loader path like the library.
algchain_test(xml_parser_test SOURCES xml_parser_test.cpp
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/xml)
target_compile_definitions(xml_parser_test PRIVATE
  ALGCHAIN_XML_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/xml")
target_link_libraries(xml_parser_test PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(xml_parser_test audio_xml_parser)
