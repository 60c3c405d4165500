# SPDX-License-Identifier: BSD-3-Clause
# Cross build for 32-bit big-endian MIPS Linux with Debian's g++-mips-linux-gnu;
# test programs run under qemu-mips with the cross sysroot.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(ANR_CROSS_TRIPLET mips-linux-gnu)
set(ANR_CROSS_QEMU qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
