# Cross toolchain for 64-bit Windows with Debian's mingw-w64, posix thread model (std::thread and
# std::mutex need it with GCC 12). Everything links statically: the program imports only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUADERRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUADERRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUADERRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUADERRA_MINGW_TRIPLE}-windres)

# Libraries and headers come from mingw's own root and the cross-built dependency prefix only, never
# from the host's /usr/include or /usr/lib.
set(CMAKE_FIND_ROOT_PATH /usr/${QUADERRA_MINGW_TRIPLE})
if(DEFINED ENV{QUADERRA_WINDOWS_DEPS})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{QUADERRA_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
