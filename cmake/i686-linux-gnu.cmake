# Cross build for 32-bit x86 Linux with Debian's g++-i686-linux-gnu;
# test programs run under qemu-i386 with the cross sysroot.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ANR_CROSS_TRIPLET i686-linux-gnu)
set(ANR_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
