# Cross-compiling for 64-bit Arm Linux with Debian's GNU toolchain
# (g++-aarch64-linux-gnu); the tests run under qemu-user (qemu-user), and
# GoogleTest comes from Debian's arm64 packages (libgtest-dev:arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# No binfmt_misc is assumed: ctest starts the test programs through qemu,
# and the end-to-end tests start the suite's programs through TAM_EMULATOR.
# The library path keeps the programs on the cross toolchain's C library
# even where Debian's arm64 one is installed too: mixing the two makes a
# forked child hang.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu
  -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
