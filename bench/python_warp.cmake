# ldwarp.Warp against cv2.remap, renders on 8 Python threads against one, and render_shot's cores
# under threads=2: a Python script (python_warp_bench.py) on the built package, run by the target
# python_warp_bench and by `bench`.
if(TARGET ldwarp_python)
  add_custom_target(python_warp_bench
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${CMAKE_BINARY_DIR}/python
            ${Python_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/python_warp_bench.py
    DEPENDS ldwarp_python USES_TERMINAL WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_property(GLOBAL APPEND PROPERTY LDW_BENCH_TARGETS python_warp_bench)
endif()
