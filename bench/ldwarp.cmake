# ldwarp on a shot: a 100-frame 3840 x 2160 float EXR shot, Remove Distortion, on all cores, with
# and without recorded sample positions (frames per second); and one frame's recorded warp alone.
if(TARGET ldw_shot AND TARGET ldwarp)
  ldw_add_bench(ldwarp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ldwarp_bench.cpp LIBS ldw_shot)
  add_dependencies(ldwarp_bench ldwarp)
  target_compile_definitions(ldwarp_bench PRIVATE LDWARP_EXE="$<TARGET_FILE:ldwarp>"
                             LDWARP_MODULE="$<TARGET_FILE_DIR:ldwarp>/zev_classic_ld.so")
endif()
