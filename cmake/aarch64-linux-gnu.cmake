# SPDX-License-Identifier: BSD-3-Clause
# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu;
# test programs run under qemu-aarch64 with the cross sysroot.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ANR_CROSS_TRIPLET aarch64-linux-gnu)
set(ANR_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
