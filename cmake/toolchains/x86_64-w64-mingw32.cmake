# 64-bit Windows, the flavour the test suite runs under wine64; g++-mingw-w64-x86-64-posix.
set(NPQ_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
