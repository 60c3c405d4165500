# SPDX-License-Identifier: BSD-3-Clause
# Cross build for 64-bit big-endian IBM Z Linux with Debian's g++-s390x-linux-gnu;
# test programs run under qemu-s390x with the cross sysroot.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ANR_CROSS_TRIPLET s390x-linux-gnu)
set(ANR_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
