# Cross-building the Windows program with mingw-w64 (posix threads) on Debian. The cross-built
# libraries live in one prefix (KV_WIN_PREFIX, set by scripts/build-windows); nothing is taken
# from the build machine's own library folders.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

set(KV_WIN_PREFIX "$ENV{KV_WIN_PREFIX}" CACHE PATH "prefix of the cross-built libraries")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KV_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config answers for the cross-built libraries and mingw's zlib, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${KV_WIN_PREFIX}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Static archives only: the program must need no DLL beyond Windows' own.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
