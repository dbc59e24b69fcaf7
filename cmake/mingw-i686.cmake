# Cross-build for 32-bit Windows with Debian's mingw-w64 (the posix-thread
# variant: the win32-thread one has no std::thread or std::mutex). Programs
# run under Wine. Libraries and headers are searched only in mingw's own
# folder and in the prefix scripts/windows-deps.sh fills, never in the host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(_mingw i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
find_program(CMAKE_AR ${_mingw}-ar)
find_program(CMAKE_RANLIB ${_mingw}-ranlib)
find_program(CMAKE_OBJDUMP ${_mingw}-objdump)

# The dependency prefix: -DSKIFFLINE_WINDOWS_DEPS, else the environment's, else build-windows/deps.
if(NOT SKIFFLINE_WINDOWS_DEPS)
  if(DEFINED ENV{SKIFFLINE_WINDOWS_DEPS} AND NOT "$ENV{SKIFFLINE_WINDOWS_DEPS}" STREQUAL "")
    set(SKIFFLINE_WINDOWS_DEPS "$ENV{SKIFFLINE_WINDOWS_DEPS}")
  else()
    get_filename_component(SKIFFLINE_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps" ABSOLUTE)
  endif()
endif()
set(SKIFFLINE_WINDOWS_DEPS "${SKIFFLINE_WINDOWS_DEPS}" CACHE PATH "Prefix of the cross-built dependency libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SKIFFLINE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${SKIFFLINE_WINDOWS_DEPS})
set(CMAKE_PREFIX_PATH ${SKIFFLINE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No pkg-config of the host.
set(PKG_CONFIG_EXECUTABLE "" CACHE FILEPATH "" FORCE)

# Programs (tests, mkdb) run under Wine through cmake/wine-run.sh: a Wine
# prefix of the build, no prompts, and a crash counted as a failure.
find_program(SKIFFLINE_WINE wine)
if(SKIFFLINE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
endif()
