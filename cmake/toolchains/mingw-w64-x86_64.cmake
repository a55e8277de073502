# Cross build for 64-bit Windows with Debian's mingw-w64 (packages g++-mingw-w64-x86-64-posix
# and mingw-w64-x86-64-dev). The posix flavour of the compiler brings winpthreads, through
# which the engine and the table writer start their threads; everything is linked
# statically, so korvale.exe and korvale-tbgen.exe need only the DLLs of Windows itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVALE_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${KORVALE_MINGW_PREFIX}-g++-posix ${KORVALE_MINGW_PREFIX}-g++ REQUIRED)
set(CMAKE_RC_COMPILER ${KORVALE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVALE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Under wine the test suite runs the programs through this.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
