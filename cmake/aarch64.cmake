# aarch64: 64-bit ARM (Raspberry Pi 3 and later and other ARM boards).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZK_TRIPLET aarch64-linux-gnu)
set(ZK_MULTIARCH aarch64-linux-gnu)
set(ZK_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
