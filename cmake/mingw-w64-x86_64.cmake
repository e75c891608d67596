# Cross-building the Windows program on Debian with mingw-w64: the x86-64
# compilers with POSIX threads (the -posix variants, which std::thread and
# GoogleTest need), linked fully static, so that voskel2.exe imports only
# system DLLs. Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VOSKEL2_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VOSKEL2_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOSKEL2_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VOSKEL2_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VOSKEL2_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
