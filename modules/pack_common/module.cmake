# alg_pack_module(<name> SOURCES <files> [LIBS <libs>])
# Builds the module library lib<name>.so of the pack: C++17 without
# exceptions or RTTI, only the interface function exported, linked against
# libalgchain.so for the parameter and format functions.
include_guard(GLOBAL)

add_library(alg_pack_common INTERFACE)
target_include_directories(alg_pack_common INTERFACE ${CMAKE_CURRENT_LIST_DIR})

function(alg_pack_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  target_link_libraries(${name} PRIVATE algchain alg_pack_common ${M_LIBS})
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# alg_pack_module_test(<test> SOURCES <files> [LINKS <modules>] [LOADS <modules>]
#                      [LIBS <libs>] [INCLUDES <dirs>] [FAILING_ALLOC])
# A test of pack modules, after the test kit's algchain_test.cmake: linked
# against the LINKS modules, with the pack's headers, and told the path of
# each LINKS and LOADS module library for chains built from a store file
# (ALG_GAIN_LIB for alg_gain, ...); the LOADS modules are built before it.
function(alg_pack_module_test name)
  cmake_parse_arguments(T "FAILING_ALLOC" "" "SOURCES;LINKS;LOADS;LIBS;INCLUDES" ${ARGN})
  set(alloc)
  if(T_FAILING_ALLOC)
    set(alloc FAILING_ALLOC)
  endif()
  algchain_test(${name} SOURCES ${T_SOURCES} ${alloc}
    LIBS ${T_LINKS} ${T_LIBS} ${CMAKE_DL_LIBS}
    INCLUDES ${T_INCLUDES} ${CMAKE_SOURCE_DIR}/modules/pack_common ${CMAKE_SOURCE_DIR}/include)
  foreach(module ${T_LINKS} ${T_LOADS})
    string(TOUPPER ${module} macro)
    target_compile_definitions(${name} PRIVATE ${macro}_LIB="$<TARGET_FILE:${module}>")
  endforeach()
  if(T_LOADS)
    add_dependencies(${name} ${T_LOADS})
  endif()
endfunction()
