# Shared part of the mingw-w64 toolchains: the includer sets NPQ_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR. Debian's -posix compilers (winpthread threads, which std::thread and
# std::mutex need) with the runtime linked in, so the module imports only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

set(CMAKE_C_COMPILER ${NPQ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NPQ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NPQ_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${NPQ_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${NPQ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Unicode Win32 names, and nothing older than Windows 7 from the SDK headers.
set(NPQ_WIN_DEFINES "-DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0601")
set(CMAKE_C_FLAGS_INIT "${NPQ_WIN_DEFINES}")
set(CMAKE_CXX_FLAGS_INIT "${NPQ_WIN_DEFINES}")

set(NPQ_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${NPQ_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${NPQ_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${NPQ_STATIC_RUNTIME}")
