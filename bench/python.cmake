# Lens.distort from Python against the same loop in C++, per point, in one program that embeds the
# interpreter (pybind11's embed) and imports the built module from <build>/python.
if(TARGET ldwarp_python)
  # The interpreter python/ found (cached), now with its embedding library.
  set(PYBIND11_FINDPYTHON ON)
  find_package(Python COMPONENTS Interpreter Development REQUIRED)
  find_package(pybind11 CONFIG REQUIRED)
  ldw_add_bench(python_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/python_bench.cpp
                LIBS lens_model pybind11::embed)
  add_dependencies(python_bench ldwarp_python)
  target_compile_definitions(python_bench PRIVATE LDWARP_PYTHON_DIR="${CMAKE_BINARY_DIR}/python")
endif()
