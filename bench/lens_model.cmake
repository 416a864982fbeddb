ldw_add_bench(lens_model_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lens_model_bench.cpp
  LIBS lens_model)
