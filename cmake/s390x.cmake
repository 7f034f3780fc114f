# s390x: IBM Z, big-endian; its build shows that the code assumes no byte order.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZK_TRIPLET s390x-linux-gnu)
set(ZK_MULTIARCH s390x-linux-gnu)
set(ZK_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
