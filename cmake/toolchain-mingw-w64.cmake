# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64).
#
# The posix-threads flavour of the compilers is preferred: its C++ library has std::thread and
# std::mutex (the win32 flavour of GCC 12 has neither). Everything that links an executable or a
# module here links the C, C++ and thread runtimes statically, so the result imports only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LDW_MINGW_TRIPLE x86_64-w64-mingw32)
foreach(tool gcc g++)
  find_program(LDW_MINGW_${tool} NAMES ${LDW_MINGW_TRIPLE}-${tool}-posix ${LDW_MINGW_TRIPLE}-${tool}
               REQUIRED)
endforeach()
set(CMAKE_C_COMPILER ${LDW_MINGW_gcc})
set(CMAKE_CXX_COMPILER ${LDW_MINGW_g++})
find_program(CMAKE_RC_COMPILER NAMES ${LDW_MINGW_TRIPLE}-windres REQUIRED)

# Headers and libraries of the target only; programs (code generators) of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${LDW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtimes for executables too (the effect module gets them from ldw_add_effect_module).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

