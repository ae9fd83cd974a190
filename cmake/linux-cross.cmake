# SPDX-License-Identifier: Apache-2.0
# Shared part of the Linux cross toolchains (aarch64, armhf): Debian's cross
# compilers for TAVIK_CROSS_TRIPLE, the target's libraries from Debian's
# multiarch packages, and qemu-user as the emulator, so that CTest runs every
# test program on the target's instruction set. The toolchain file sets
# TAVIK_CROSS_TRIPLE and TAVIK_CROSS_QEMU before including this one.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${TAVIK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TAVIK_CROSS_TRIPLE}-g++)
set(CMAKE_AR ${TAVIK_CROSS_TRIPLE}-ar CACHE FILEPATH "ar of the cross toolchain")
set(CMAKE_NM ${TAVIK_CROSS_TRIPLE}-nm CACHE FILEPATH "nm of the cross toolchain")
set(CMAKE_OBJDUMP ${TAVIK_CROSS_TRIPLE}-objdump CACHE FILEPATH "objdump of the cross toolchain")
set(CMAKE_READELF ${TAVIK_CROSS_TRIPLE}-readelf CACHE FILEPATH "readelf of the cross toolchain")

# The compiler's own C and C++ libraries are under /usr/<triple>
# (libc6-dev-<arch>-cross, libstdc++-dev-<arch>-cross); the libraries the
# project uses (libpcap, libedit, cpp-httplib, sdbus-c++) come from Debian's
# multiarch packages (libpcap0.8-dev:arm64, ...), with their libraries in
# /usr/lib/<triple>, their headers in /usr/include and their CMake packages
# in /usr/lib/<triple>/cmake and /usr/share. The cross compiler and linker
# search both by themselves; find_package() and find_library() look under
# both roots, in the target's library directories only (the library
# architecture), never in the build machine's /usr/lib/x86_64-linux-gnu.
set(TAVIK_CROSS_SYSROOT /usr/${TAVIK_CROSS_TRIPLE})
set(CMAKE_LIBRARY_ARCHITECTURE ${TAVIK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${TAVIK_CROSS_SYSROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files only, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TAVIK_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The programs run under qemu-user with the target's dynamic loader and
# libraries where the multiarch packages put them (libc6:<arch>, pulled in
# by the -dev packages above): /lib/ld-linux-*.so and /lib/<triple>, the
# paths the target's loader expects, so qemu needs no other root (-L /).
# Without libc6:<arch>, the cross compiler's sysroot is the root. The build
# tree's own libraries come through their absolute RPATH.
if(EXISTS /lib/${TAVIK_CROSS_TRIPLE}/libc.so.6)
  set(TAVIK_CROSS_RUN_ROOT /)
else()
  set(TAVIK_CROSS_RUN_ROOT ${TAVIK_CROSS_SYSROOT})
endif()
find_program(TAVIK_CROSS_QEMU_PROGRAM ${TAVIK_CROSS_QEMU})
if(TAVIK_CROSS_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVIK_CROSS_QEMU_PROGRAM} -L ${TAVIK_CROSS_RUN_ROOT})
endif()
