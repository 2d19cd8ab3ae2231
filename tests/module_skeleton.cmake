# The module skeleton of examples/, run in a chain from its store file.
if(TARGET alg_skeleton)
  algchain_test(module_skeleton_test SOURCES module_skeleton_test.cpp
    LIBS ${CMAKE_DL_LIBS} INCLUDES ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(module_skeleton_test PRIVATE
    ALGCHAIN_SKELETON_LIB="$<TARGET_FILE:alg_skeleton>"
    ALGCHAIN_SKELETON_STORE="${CMAKE_SOURCE_DIR}/examples/module_skeleton/skeleton_store.xml")
  add_dependencies(module_skeleton_test alg_skeleton)
endif()
