# cmake -DMODULE=<module> -DNM=<nm> -DCHECK=exports|constructors -P check_module_symbols.cmake
#
# exports: the module exports exactly one symbol, EntryPointFunc.
# constructors: the module has no static constructor, so that loading it runs nothing of ours.
if(CHECK STREQUAL "exports")
  execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
else()
  execute_process(COMMAND ${NM} ${MODULE} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()

if(CHECK STREQUAL "exports")
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND names ${name})
  endforeach()
  if(NOT names STREQUAL "EntryPointFunc")
    message(FATAL_ERROR "exported symbols: '${names}', expected only EntryPointFunc")
  endif()
elseif(CHECK STREQUAL "constructors")
  # GCC names the function that runs a file's static initialisers _GLOBAL__sub_I_<file>.
  string(REGEX MATCHALL "_GLOBAL__sub_I_[^\n]*" constructors "${listing}")
  if(constructors)
    message(FATAL_ERROR "static constructors run at load: ${constructors}")
  endif()
else()
  message(FATAL_ERROR "CHECK must be exports or constructors")
endif()
