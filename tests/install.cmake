# Installs the build into a temporary prefix, checks the installed tree and
# builds and runs an out-of-tree consumer against it, once through pkg-config
# and once through find_package(algchain).
include(GNUInstallDirs)
string(REPLACE ";" "|" algchain_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
add_test(NAME install_consumer
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${CMAKE_BINARY_DIR}
    -DCONSUMER_SOURCE=${CMAKE_CURRENT_SOURCE_DIR}/consumer
    -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
    -DGENERATOR=${CMAKE_GENERATOR}
    -DREADELF=${CMAKE_READELF}
    -DC_COMPILER=${CMAKE_C_COMPILER}
    -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
    -DEMULATOR=${algchain_emulator}
    -DSANITIZE=${ALGCHAIN_SANITIZE}
    -DCFI=${ALGCHAIN_CFI}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/consumer/check_install.cmake)
set_tests_properties(install_consumer PROPERTIES LABELS install TIMEOUT 600)
