# The module skeleton of examples/, run in a chain from its store file.
if(TARGET alg_skeleton)
  algchain_test(module_skeleton_test SOURCES module_skeleton_test.cpp
    LIBS ${CMAKE_DL_LIBS} INCLUDES ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(module_skeleton_test PRIVATE
    ALGCHAIN_SKELETON_LIB="$<TARGET_FILE:alg_skeleton>"
    ALGCHAIN_SKELETON_STORE="${CMAKE_SOURCE_DIR}/examples/module_skeleton/skeleton_store.xml")
  add_dependencies(module_skeleton_test alg_skeleton)
endif()

# The skeleton's own CMakeLists against an installed algchain, as an author
# outside this tree builds it.
find_program(ALGCHAIN_NM NAMES ${CMAKE_NM} nm)
if(TARGET alg_skeleton AND ALGCHAIN_NM AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME module_skeleton_standalone
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
            -DSKELETON_SOURCE=${CMAKE_SOURCE_DIR}/examples/module_skeleton
            -DGENERATOR=${CMAKE_GENERATOR} -DNM=${ALGCHAIN_NM}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/skeleton_standalone.cmake)
  set_tests_properties(module_skeleton_standalone PROPERTIES LABELS install)
endif()
