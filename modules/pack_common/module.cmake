# alg_pack_module(<name> SOURCES <files> [KERNELS <files>] [LIBS <libs>])
# Builds the module library lib<name>.so of the pack: C++17 without
# exceptions or RTTI, only the interface function exported, linked against
# libalgchain.so for the parameter and format functions. The KERNELS
# sources are compiled once per instruction-set path (pack_cpu.h), into
# the object libraries <name>_kernels_<path>, and linked in with the shared
# float kernels of each path (alg_pack_stream_kernels_<path>).
include_guard(GLOBAL)

add_library(alg_pack_common INTERFACE)
target_include_directories(alg_pack_common INTERFACE ${CMAKE_CURRENT_LIST_DIR})

# The paths of the target, the baseline first, and each one's flags (cache
# variables: the guard above keeps this file to the first folder that
# includes it). No flag adds fused multiply-adds, and contraction is off, so
# that every path gives the same bits.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(ALG_PACK_PATHS sse2 avx2 CACHE INTERNAL "")
  set(ALG_PACK_PATH_FLAGS_avx2 -mavx2 CACHE INTERNAL "")
  target_compile_definitions(alg_pack_common INTERFACE PACK_PATH_AVX2=1)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(ALG_PACK_PATHS neon CACHE INTERNAL "")
else()
  set(ALG_PACK_PATHS generic CACHE INTERNAL "")
endif()

# alg_pack_kernels(<prefix> SOURCES <files>): the object libraries
# <prefix>_<path>, one per path.
function(alg_pack_kernels prefix)
  cmake_parse_arguments(K "" "" "SOURCES" ${ARGN})
  foreach(path ${ALG_PACK_PATHS})
    add_library(${prefix}_${path} OBJECT ${K_SOURCES})
    target_link_libraries(${prefix}_${path} PRIVATE algchain alg_pack_common)
    target_compile_definitions(${prefix}_${path} PRIVATE PACK_ISA=${path})
    target_compile_options(${prefix}_${path} PRIVATE -fno-exceptions -fno-rtti -ffp-contract=off
      ${ALG_PACK_PATH_FLAGS_${path}})
    set_target_properties(${prefix}_${path} PROPERTIES
      POSITION_INDEPENDENT_CODE ON
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
  endforeach()
endfunction()

alg_pack_kernels(alg_pack_stream_kernels SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_stream_kernels.cpp)

function(alg_pack_module name)
  cmake_parse_arguments(M "" "" "SOURCES;KERNELS;LIBS" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  target_link_libraries(${name} PRIVATE algchain alg_pack_common ${M_LIBS})
  if(M_KERNELS)
    alg_pack_kernels(${name}_kernels SOURCES ${M_KERNELS})
    foreach(path ${ALG_PACK_PATHS})
      target_sources(${name} PRIVATE $<TARGET_OBJECTS:${name}_kernels_${path}>
        $<TARGET_OBJECTS:alg_pack_stream_kernels_${path}>)
    endforeach()
  endif()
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
