# Cross-compiles the Windows driver with mingw-w64 (i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# x87 arithmetic rounds doubles through 80 bits; the encoder's decisions and
# the denoiser need the same double results as on x86-64. Windows keeps a
# 32-bit stack only 4-byte aligned, so functions with SSE locals realign it.
set(ZRV_ARCH_FLAGS "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")
# GCC does not realign the Windows stack for 32-byte AVX spills: the
# assembler turns aligned vector moves into unaligned ones, which cost the same.
set(CMAKE_C_FLAGS_INIT "${ZRV_ARCH_FLAGS} -Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "${ZRV_ARCH_FLAGS} -Wa,-muse-unaligned-vector-move")
