# The host's costs: the sampler per pixel, a per-pixel AcquireSuite / ReleaseSuite pair, and one
# 3840 x 2160 frame of the effect module through the host at each depth, Apply and Remove, on all
# cores and on one, beside OpenCV (bench-only) doing the same warps.
if(TARGET ldw_host AND TARGET ldw_opencv)
  ldw_add_bench(host_render_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_render_bench.cpp
                LIBS ldw_host ldw_opencv)
  target_include_directories(host_render_bench PRIVATE ${PROJECT_SOURCE_DIR})
  if(TARGET zev_classic_ld)
    add_dependencies(host_render_bench zev_classic_ld)
    target_compile_definitions(host_render_bench PRIVATE
      LDW_EFFECT_MODULE="$<TARGET_FILE:zev_classic_ld>")
  endif()
endif()
