# Install rules. Components:
#   runtime   libalgchain.so (file name and SONAME alike, as the GN build
#             and a device image have it)
#   devel     the headers, algchain.pc, the CMake
#             package (find_package(algchain) gives algchain::algchain) and
#             the store file schema (<datadir>/algchain/audiohal_alg_store.rng)
#             and the documents (<datadir>/doc/algchain: store-format.md,
#             architecture.md, algchain-json.md, the schema)
#   modules   the module pack, in <libdir>/algchain
#   tool      the algchain command, its manual page and bash completion
#             (workstation only: it needs the host extensions and libsndfile)
#   platform  the workstation stand-ins of the logger, the parameter-string
#             library and the XML utility; a device has the real ones
# A device takes runtime and modules only.
# `cmake --install <build> --prefix <dir>` installs them all; add
# `--component <name>` for one.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ALGCHAIN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/algchain)
set(ALGCHAIN_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/algchain)

# Installed programs and modules find the prefix's libraries beside them.
# Executables carry DT_RPATH, which also serves the library's dlopen of the
# XML utility.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ALGCHAIN_EXE_RPATH "${CMAKE_INSTALL_LIBDIR}")
  set(ALGCHAIN_MODULE_RPATH "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH ALGCHAIN_EXE_RPATH /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  file(RELATIVE_PATH ALGCHAIN_MODULE_RPATH /${ALGCHAIN_INSTALL_MODULEDIR} /${CMAKE_INSTALL_LIBDIR})
  string(REGEX REPLACE "/$" "" ALGCHAIN_EXE_RPATH "$ORIGIN/${ALGCHAIN_EXE_RPATH}")
  string(REGEX REPLACE "/$" "" ALGCHAIN_MODULE_RPATH "$ORIGIN/${ALGCHAIN_MODULE_RPATH}")
endif()

# The library. On a workstation the installed copy finds the stand-ins
# beside it (and dlopens the XML utility from there) through its run path
# $ORIGIN. The build tree's copy has none, so that tests choose the loader
# path; the installed one is therefore linked on its own, from the same
# objects (a run path added at install time would need room reserved in the
# build tree's copy, and an empty DT_RUNPATH there already changes the
# loader's search).
set(algchain_installed algchain)
if(ALGCHAIN_PLATFORM STREQUAL "standin")
  algchain_shared_library(algchain_installed)
  set_target_properties(algchain_installed PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/installed
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  set(algchain_installed algchain_installed)
endif()
install(TARGETS ${algchain_installed}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/include/algchain.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)
if(ALGCHAIN_HOST_EXTENSIONS)
  install(FILES ${CMAKE_SOURCE_DIR}/include/algchain_host.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)
endif()

# The store file schema, for authors of store files (xmllint --relaxng).
install(FILES ${CMAKE_SOURCE_DIR}/docs/audiohal_alg_store.rng
  DESTINATION ${CMAKE_INSTALL_DATADIR}/algchain COMPONENT devel)
# The documents the manual page and the headers point to: the store file,
# the library's design, the tool's JSON, and the schema beside them.
install(FILES ${CMAKE_SOURCE_DIR}/docs/store-format.md ${CMAKE_SOURCE_DIR}/docs/architecture.md
  ${CMAKE_SOURCE_DIR}/docs/algchain-json.md ${CMAKE_SOURCE_DIR}/docs/audiohal_alg_store.rng
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/algchain COMPONENT devel)

# The platform stand-ins. The XML utility goes beside the others: the
# library dlopens it by file name through the loader's search.
foreach(target hilog osalbase audio_xml_parser)
  if(TARGET ${target})
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT platform)
  endif()
endforeach()

# The module pack: every shared library that a folder of modules/ defines,
# except the probe module, which serves the tests only.
foreach(dir ${ALGCHAIN_MODULE_DIRS})
  get_filename_component(name ${dir} NAME)
  if(NOT EXISTS ${dir}/CMakeLists.txt OR name STREQUAL "probe")
    continue()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "${ALGCHAIN_MODULE_RPATH}")
      install(TARGETS ${target} LIBRARY DESTINATION ${ALGCHAIN_INSTALL_MODULEDIR}
        COMPONENT modules NAMELINK_SKIP)
    endif()
  endforeach()
endforeach()

if(TARGET algchain_tool)
  set_target_properties(algchain_tool PROPERTIES INSTALL_RPATH "${ALGCHAIN_EXE_RPATH}")
  install(TARGETS algchain_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  # Its manual page and bash completion, made from its option table.
  install(FILES ${CMAKE_SOURCE_DIR}/tools/algchain/algchain.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/algchain/algchain.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME algchain
    COMPONENT tool)
endif()

# pkg-config: relocatable through ${pcfiledir}, so that --prefix at install
# time and DESTDIR staging both give a working file.
set(ALGCHAIN_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ALGCHAIN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH rel /${ALGCHAIN_PC_DIR} /)
  string(REGEX REPLACE "/$" "" rel "${rel}")
  set(ALGCHAIN_PC_PREFIX "\${pcfiledir}/${rel}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(ALGCHAIN_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(ALGCHAIN_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/algchain.pc.in ${CMAKE_BINARY_DIR}/algchain.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/algchain.pc DESTINATION ${ALGCHAIN_PC_DIR} COMPONENT devel)

# CMake package: algchain::algchain is the installed library with its
# headers. It is written by hand rather than exported, so that it does not
# depend on the platform stand-ins, which a device replaces.
set(ALGCHAIN_LIBRARY_FILE ${CMAKE_SHARED_LIBRARY_PREFIX}algchain${CMAKE_SHARED_LIBRARY_SUFFIX})
set(ALGCHAIN_LIBRARY_SONAME ${ALGCHAIN_LIBRARY_FILE})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/algchainConfig.cmake.in
  ${CMAKE_BINARY_DIR}/algchainConfig.cmake
  INSTALL_DESTINATION ${ALGCHAIN_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR ALGCHAIN_INSTALL_MODULEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/algchainConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/algchainConfig.cmake ${CMAKE_BINARY_DIR}/algchainConfigVersion.cmake
  DESTINATION ${ALGCHAIN_INSTALL_CMAKEDIR} COMPONENT devel)
