# Cross build for AArch64 Linux with Debian's aarch64-linux-gnu compiler and
# the arm64 multiarch packages (dpkg --add-architecture arm64; scripts/cross.sh
# installs both). Test discovery and test runs go through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ALGCHAIN_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${ALGCHAIN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ALGCHAIN_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ALGCHAIN_CROSS_TRIPLE})

# The multiarch sysroot is the host's own root: arm64 libraries sit in
# /usr/lib/aarch64-linux-gnu, headers in /usr/include, the loader at
# /lib/ld-linux-aarch64.so.1. Libraries and packages are looked up in the
# target's multiarch folders (CMAKE_LIBRARY_ARCHITECTURE), programs on the
# host.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks in the arm64 folders instead of the host's (a caller's
# PKG_CONFIG_PATH still comes first).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${ALGCHAIN_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")

# -L / lets the guest find its loader and system libraries in the multiarch
# folders; LD_LIBRARY_PATH in a test's environment reaches the guest loader.
# Without qemu-user a build for the device still works; the tests do not.
find_program(ALGCHAIN_QEMU qemu-aarch64-static)
if(ALGCHAIN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ALGCHAIN_QEMU} -L /)
endif()
