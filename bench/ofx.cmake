# The OpenFX plug-in: a 4K float frame rendered through the bundle by our OpenFX test host on all
# cores, beside the effect's own frame through our standalone host (BM_Frame4K) in the same run.
if(TARGET zev_classic_ld_ofx AND TARGET ofx_test_host AND TARGET ldw_host)
  ldw_add_bench(ofx_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ofx_bench.cpp
                LIBS ofx_test_host ldw_host)
  target_include_directories(ofx_bench PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(ofx_bench zev_classic_ld_ofx zev_classic_ld)
  target_compile_definitions(ofx_bench PRIVATE LDW_OFX_BUNDLE="${LDW_OFX_BUNDLE}"
                             LDW_EFFECT_MODULE="$<TARGET_FILE:zev_classic_ld>")
endif()
