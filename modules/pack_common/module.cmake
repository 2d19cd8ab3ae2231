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
