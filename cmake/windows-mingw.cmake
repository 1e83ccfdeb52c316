# Cross-building velserver.exe for 64-bit Windows with Debian's MinGW-w64 (POSIX threads, which
# the C++ standard library's threads and Boost.Asio need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# one file: the C and C++ runtimes and winpthreads inside it, no DLL beside it; no symbols
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
# GCC 12 warns falsely about std::string's small-buffer copies where code is built with -O3
# (GCC bugs 105329 and 105562); the Linux build's libstdc++ does not trip them
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict -Wno-maybe-uninitialized")
