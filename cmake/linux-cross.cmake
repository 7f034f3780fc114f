# Cross-compiles for another Linux machine with Debian's g++-<triplet>, and runs the target's
# programs (the tests) under qemu-user. Included by the per-target files beside it, which set
# ZK_TRIPLET (the compiler's), ZK_MULTIARCH (Debian's library folder), ZK_QEMU and the
# processor.
#
# -DZK_GUEST=folder names a folder where the target's libc6 (and, for a big-endian target,
# libc-bin) packages are unpacked: the program's character conversion needs the target's own
# gconv modules, and its locale data must be in the target's byte order.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZK_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZK_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ZK_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ZK_GUEST "" CACHE PATH "Folder with the target's libc6 unpacked, for the tests under qemu")
set(_emu /usr/bin/${ZK_QEMU} -L /usr/${ZK_TRIPLET})
if(ZK_GUEST)
  list(APPEND _emu -E GCONV_PATH=${ZK_GUEST}/usr/lib/${ZK_MULTIARCH}/gconv)
  if(EXISTS ${ZK_GUEST}/usr/lib/locale)
    list(APPEND _emu -E LOCPATH=${ZK_GUEST}/usr/lib/locale)
  endif()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${_emu})
