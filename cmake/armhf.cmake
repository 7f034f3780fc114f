# armhf: 32-bit ARM with hardware floating point (older ARM boards).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ZK_TRIPLET arm-linux-gnueabihf)
set(ZK_MULTIARCH arm-linux-gnueabihf)
set(ZK_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
