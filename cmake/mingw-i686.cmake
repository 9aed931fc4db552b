# Cross-compiles for 32-bit Windows with mingw-w64 (i686).
#
# Everything is linked statically (GCC runtime, C++ library, winpthread), so Tessoran.dll and the
# test programs need no DLLs beyond Windows' own. The posix thread model is used where both are
# installed: GoogleTest needs std::mutex, which the win32 model of GCC 12 lacks, and the library
# and its tests must share one model.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TESSORAN_MINGW i686-w64-mingw32)
find_program(TESSORAN_MINGW_GCC NAMES ${TESSORAN_MINGW}-gcc-posix ${TESSORAN_MINGW}-gcc REQUIRED)
find_program(TESSORAN_MINGW_GXX NAMES ${TESSORAN_MINGW}-g++-posix ${TESSORAN_MINGW}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${TESSORAN_MINGW_GCC})
set(CMAKE_CXX_COMPILER ${TESSORAN_MINGW_GXX})
set(CMAKE_RC_COMPILER ${TESSORAN_MINGW}-windres)
set(CMAKE_NM ${TESSORAN_MINGW}-nm)
set(CMAKE_OBJDUMP ${TESSORAN_MINGW}-objdump)
set(CMAKE_DLLTOOL ${TESSORAN_MINGW}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${TESSORAN_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
