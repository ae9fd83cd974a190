# SPDX-License-Identifier: Apache-2.0
# Shared part of the Linux cross toolchains (aarch64, armhf): Debian's cross
# compilers for TAVIK_CROSS_TRIPLE, its sysroot, and qemu-user as the
# emulator, so that CTest runs every test program on the target's
# instruction set. The toolchain file sets TAVIK_CROSS_TRIPLE and
# TAVIK_CROSS_QEMU before including this one.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${TAVIK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TAVIK_CROSS_TRIPLE}-g++)
set(CMAKE_AR ${TAVIK_CROSS_TRIPLE}-ar CACHE FILEPATH "ar of the cross toolchain")
set(CMAKE_NM ${TAVIK_CROSS_TRIPLE}-nm CACHE FILEPATH "nm of the cross toolchain")
set(CMAKE_OBJDUMP ${TAVIK_CROSS_TRIPLE}-objdump CACHE FILEPATH "objdump of the cross toolchain")
set(CMAKE_READELF ${TAVIK_CROSS_TRIPLE}-readelf CACHE FILEPATH "readelf of the cross toolchain")

# Debian puts the target's libraries and headers under /usr/<triple>
# (libc6-dev-<arch>-cross, libstdc++-dev-<arch>-cross).
set(TAVIK_CROSS_SYSROOT /usr/${TAVIK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${TAVIK_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user finds the target's dynamic loader and libraries under -L; the
# build tree's own libraries come through their absolute RPATH.
find_program(TAVIK_CROSS_QEMU_PROGRAM ${TAVIK_CROSS_QEMU})
if(TAVIK_CROSS_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVIK_CROSS_QEMU_PROGRAM} -L ${TAVIK_CROSS_SYSROOT})
endif()
