# SPDX-License-Identifier: BSD-3-Clause
# Cross build for 32-bit x86 Linux with Debian's g++-i686-linux-gnu;
# test programs run under qemu-i386 with the cross sysroot, as a Nehalem:
# qemu-i386 7.2 computes some AVX2 instructions wrongly in 32-bit mode (the
# same AVX2 kernels agree with the plain loops on a real AVX2 processor and
# under qemu-x86_64), so the emulated processor stops at SSE4.2 and the
# load-time choice takes the SSE2 versions.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ANR_CROSS_TRIPLET i686-linux-gnu)
set(ANR_CROSS_QEMU qemu-i386 -cpu Nehalem)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
