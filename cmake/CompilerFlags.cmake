# Flags shared by every target.
#
# The model and the pixel kernels are bit-exact by construction: every operation is evaluated in the
# order and precision it is written in. So no -ffast-math anywhere, and no contraction of a*b+c into
# a fused multiply-add, on every target (the same objects must give the same bits on every machine).
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)

# Thread-locals through TLS descriptors where the compiler has them (GCC on x86-64). In a module
# loaded at run time (the effect, the Python module) the default model calls __tls_get_addr at every
# access; a descriptor's call returns the offset in a few instructions, and the loader still keeps
# its static TLS reserve for the modules that need it (it gives descriptors only its optional part).
if(NOT WIN32 AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-mtls-dialect=gnu2 LDW_HAVE_TLS_DESCRIPTORS)
  if(LDW_HAVE_TLS_DESCRIPTORS)
    add_compile_options(-mtls-dialect=gnu2)
  endif()
endif()

# A TLS descriptor to a thread-local of another library (libstdc++'s, behind std::call_once and
# std::future) gets a wrong offset from Debian 12's loader when that library came in with an earlier
# dlopen: Python importing the image library before ldwarp crashed on the first frame read ahead.
# The libraries of files, shots and the farm, which have no per-pixel thread-locals, keep the
# traditional dialect; scripts/check-tls-descriptors (CTest tls_descriptors) guards the modules.
function(ldw_traditional_tls target)
  if(LDW_HAVE_TLS_DESCRIPTORS)
    target_compile_options(${target} PRIVATE -mtls-dialect=gnu)
  endif()
endfunction()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

set(LDW_SANITIZE "" CACHE STRING
    "Sanitizers: empty, 'address' (ASan + UBSan), 'thread' (TSan) or 'fuzz' (libFuzzer + ASan + UBSan, clang)")
if(LDW_SANITIZE STREQUAL "address")
  # float-cast-overflow is not part of GCC's "undefined" group; conversions of out-of-range
  # doubles to integers are exactly the fault the kernels guard against, so it is asked for by name.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow
                      -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
elseif(LDW_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(LDW_SANITIZE STREQUAL "fuzz")
  # Everything is built with coverage for libFuzzer, which only the fuzz targets link (fuzz/).
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LDW_SANITIZE=fuzz needs clang (the fuzz preset sets it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow
                      -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
elseif(NOT LDW_SANITIZE STREQUAL "")
  message(FATAL_ERROR "LDW_SANITIZE must be empty, 'address', 'thread' or 'fuzz'")
endif()

find_package(Threads REQUIRED)
