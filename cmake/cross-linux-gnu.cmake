# SPDX-License-Identifier: BSD-3-Clause
# Shared part of the cross toolchain files: Debian's cross g++ for the
# triplet ANR_CROSS_TRIPLET (set by cmake/<triplet>.cmake before including
# this file), its sysroot under /usr/<triplet>, and the qemu-user emulator
# ANR_CROSS_QEMU that runs the test programs with that sysroot.
# Instruction-set flags (-mcpu, -mfpu, -msse2, ...) are not set here: the
# presets add them, so one toolchain file serves every variant of a core.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ANR_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ANR_CROSS_TRIPLET}-g++)
set(ANR_CROSS_SYSROOT /usr/${ANR_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${ANR_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ANR_CROSS_QEMU};-L;${ANR_CROSS_SYSROOT})
