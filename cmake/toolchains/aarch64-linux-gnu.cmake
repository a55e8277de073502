# Cross build for 64-bit ARM Linux (Raspberry Pi OS 64-bit, ARM servers, Android's Linux
# layer) with Debian's g++-aarch64-linux-gnu. The programs run here under qemu-user:
#   qemu-aarch64 -L /usr/aarch64-linux-gnu build/aarch64/korvale bench
# On an ARM machine itself the ordinary native build needs no toolchain file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KORVALE_ARM_PREFIX aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER NAMES ${KORVALE_ARM_PREFIX}-g++ ${KORVALE_ARM_PREFIX}-g++-12 REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVALE_ARM_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked statically, so that the one file runs on any 64-bit ARM Linux whatever its C and C++
# libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;/usr/${KORVALE_ARM_PREFIX})
