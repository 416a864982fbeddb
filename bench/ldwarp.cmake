# ldwarp on a shot: a 20-frame 3840 x 2160 float piz EXR shot, Remove Distortion, on all cores, with
# and without recorded sample positions (frames per second), beside oiiotool --st_warp on the same
# frames; and the recorded warp alone at each depth beside a plain bilinear gather.
if(TARGET ldw_shot AND TARGET ldwarp)
  ldw_add_bench(ldwarp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ldwarp_bench.cpp LIBS ldw_shot)
  add_dependencies(ldwarp_bench ldwarp)
  target_compile_definitions(ldwarp_bench PRIVATE LDWARP_EXE="$<TARGET_FILE:ldwarp>"
                             LDWARP_MODULE="$<TARGET_FILE_DIR:ldwarp>/zev_classic_ld.so")
endif()
