# i686: 32-bit x86 PCs.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZK_TRIPLET i686-linux-gnu)
set(ZK_MULTIARCH i386-linux-gnu)
set(ZK_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
