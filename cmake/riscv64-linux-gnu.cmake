# SPDX-License-Identifier: BSD-3-Clause
# Cross build for 64-bit RISC-V Linux with Debian's g++-riscv64-linux-gnu;
# test programs run under qemu-riscv64 with the cross sysroot.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(ANR_CROSS_TRIPLET riscv64-linux-gnu)
set(ANR_CROSS_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
