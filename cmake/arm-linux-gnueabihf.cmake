# SPDX-License-Identifier: Apache-2.0
# Cross build for 32-bit ARMv7 Linux with the hard-float ABI (armhf) with
# Debian's g++-arm-linux-gnueabihf; the programs run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TAVIK_CROSS_TRIPLE arm-linux-gnueabihf)
set(TAVIK_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
# GCC notes on every std::vector and std::map instantiation that their
# argument passing changed in GCC 7.1 (-Wpsabi): every part of the build and
# its libraries come from the same compiler, so the note tells nothing.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
