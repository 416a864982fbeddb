# ldw_add_effect_module(<target> OUTPUT_NAME <name> SOURCES <files...> [LIBS <targets...>])
#
# Builds an effect as a loadable module: <name>.so on Linux, <name>.aex on Windows, in <build>/bin.
# Symbols are hidden by default, so the module exports only what its sources mark for export (the
# entry point).
function(ldw_add_effect_module target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(WIN32)
    set_target_properties(${target} PROPERTIES SUFFIX ".aex")
    # No MinGW runtime DLL beside the module: the C and C++ runtimes go in statically.
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    set_target_properties(${target} PROPERTIES SUFFIX ".so")
    # Under clang's sanitizers the runtimes live in the executable that loads the module, so the
    # module is left with undefined references to them.
    if(NOT LDW_SANITIZE STREQUAL "fuzz")
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()
