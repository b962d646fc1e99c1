# Windows x64 programs from Linux with MinGW-w64 (Debian:
# g++-mingw-w64-x86-64-posix). The posix flavour has std::thread and the
# rest of the C++ library's threading; the runtime is linked statically, so
# each .exe stands alone, and stripped, as a package ships it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAM_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAM_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAM_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TAM_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TAM_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s")
