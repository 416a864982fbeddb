# cmake -P: installs the runtime of BUILD_DIR into a fresh prefix under WORK_DIR, finds the bundle
# where OpenFX hosts look (<prefix>/OFX/Plugins), and runs the bundle's tests on that copy.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component runtime
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing failed (${rc}): ${err}")
endif()
set(bundle ${prefix}/OFX/Plugins/zev_classic_ld.ofx.bundle)
foreach(f zev_classic_ld.ofx zev_classic_ld.so zev_classic_ld.pipl)
  if(NOT EXISTS ${bundle}/Contents/Linux-x86-64/${f})
    message(FATAL_ERROR "the installed bundle has no Contents/Linux-x86-64/${f}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env OFX_TEST_BUNDLE=${bundle} ${DESCRIBE_TEST}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed bundle failed its tests (${rc}):\n${out}\n${err}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
