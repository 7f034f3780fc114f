# zelkorn.exe for MS-DOS 3.3 and later (and FreeDOS) on a 386 or later, with Debian's own g++:
# 16-bit real-mode code (-m16), no C library but the little in src/platform/dos/, linked by ld
# into an MZ executable of one 64 KiB segment (cmake/dos.ld).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(ZK_DOS ON)
set(BUILD_TESTING OFF CACHE BOOL "No tests run in the DOS build itself (see tests/dos/)")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
execute_process(COMMAND gcc -print-file-name=include OUTPUT_VARIABLE _gccinc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
# -march=i386: without it the code uses SSE.
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic \
-fno-stack-protector -fno-asynchronous-unwind-tables -fno-threadsafe-statics -nostdinc \
-nostdinc++ -isystem ${CMAKE_CURRENT_LIST_DIR}/../src/platform/dos/include -isystem ${_gccinc}")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os")
set(CMAKE_EXECUTABLE_SUFFIX .exe)
set(CMAKE_CXX_LINK_EXECUTABLE
    "ld -m elf_i386 -T ${CMAKE_CURRENT_LIST_DIR}/dos.ld -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")
