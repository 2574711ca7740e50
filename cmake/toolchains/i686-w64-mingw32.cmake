# The shipped module: 32-bit Windows (stdcall WINAPI), Debian's g++-mingw-w64-i686-posix.
set(NPQ_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
