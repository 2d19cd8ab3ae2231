# Module libraries for the interface lookup: one source, two libraries.
foreach(id 1 2)
  add_library(xml_fixture_module_${id} SHARED fixtures/xml/module_lib.c)
  target_include_directories(xml_fixture_module_${id} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_definitions(xml_fixture_module_${id} PRIVATE FIXTURE_ID=${id})
  set_target_properties(xml_fixture_module_${id} PROPERTIES
    C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/fixtures)
endforeach()

algchain_test(xml_parse_test SOURCES xml_parse_test.cpp
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/xml INTERNAL)
target_compile_definitions(xml_parse_test PRIVATE
  ALGCHAIN_XML_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/xml"
  ALGCHAIN_XML_MODULE_ONE="$<TARGET_FILE:xml_fixture_module_1>"
  ALGCHAIN_XML_MODULE_TWO="$<TARGET_FILE:xml_fixture_module_2>")
add_dependencies(xml_parse_test audio_xml_parser xml_fixture_module_1 xml_fixture_module_2)

# The loader path without the utility, and with a decoy lacking its entry.
foreach(situation nolib noentry)
  if(situation STREQUAL "nolib")
    set(ld_path "${CMAKE_BINARY_DIR}/lib")
    set(ret -2)
  else()
    set(ld_path "${CMAKE_BINARY_DIR}/lib:${CMAKE_BINARY_DIR}/lib/xml_noentry")
    set(ret -14)
  endif()
  algchain_test(xml_parse_${situation}_test SOURCES xml_parse_utils_test.cpp
    INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/xml INTERNAL
    RPATH "${CMAKE_BINARY_DIR}/lib" ENV "LD_LIBRARY_PATH=${ld_path}")
  target_compile_definitions(xml_parse_${situation}_test PRIVATE
    ALGCHAIN_XML_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/xml"
    ALGCHAIN_XML_UTILS_RET=${ret}
    ALGCHAIN_XML_UTILS_SUITE=xml_utils_${situation})
  add_dependencies(xml_parse_${situation}_test audio_xml_parser_noentry)
endforeach()
