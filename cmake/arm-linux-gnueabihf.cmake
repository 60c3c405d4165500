# SPDX-License-Identifier: BSD-3-Clause
# Cross build for 32-bit ARM Linux (hard-float ABI) with Debian's g++-arm-linux-gnueabihf;
# test programs run under qemu-arm with the cross sysroot.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ANR_CROSS_TRIPLET arm-linux-gnueabihf)
set(ANR_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
