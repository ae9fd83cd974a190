# SPDX-License-Identifier: Apache-2.0
# Cross build for 32-bit ARMv7 Linux with the hard-float ABI (armhf) with
# Debian's g++-arm-linux-gnueabihf; the programs run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TAVIK_CROSS_TRIPLE arm-linux-gnueabihf)
set(TAVIK_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
