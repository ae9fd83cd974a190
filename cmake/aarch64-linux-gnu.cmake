# SPDX-License-Identifier: Apache-2.0
# Cross build for 64-bit ARM Linux (AArch64) with Debian's
# g++-aarch64-linux-gnu; the programs run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TAVIK_CROSS_TRIPLE aarch64-linux-gnu)
set(TAVIK_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
