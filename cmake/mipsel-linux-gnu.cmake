# SPDX-License-Identifier: BSD-3-Clause
# Cross build for 32-bit little-endian MIPS Linux with Debian's g++-mipsel-linux-gnu;
# test programs run under qemu-mipsel with the cross sysroot.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(ANR_CROSS_TRIPLET mipsel-linux-gnu)
set(ANR_CROSS_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
