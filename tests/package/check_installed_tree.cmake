# cmake -P: installs BUILD_DIR into a fresh prefix under WORK_DIR and uses it as another project
# would. Every step must succeed; the first failure ends the test with its output.
function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

step("installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f bin/ldwarp lib/ldwarp/zev_classic_ld.so lib/ldwarp/zev_classic_ld.pipl
          lib/ldwarp/solve_report.py
          lib/cmake/ldwarp/ldwarpConfig.cmake lib/pkgconfig/ldwarp.pc include/shot/shot.h
          include/lens_model/lens_settings.h include/host/module.h include/pixels/image.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "the installed tree has no ${f}")
  endif()
endforeach()

# The installed ldwarp finds its report script in lib/ldwarp.
set(pairs "")
foreach(i RANGE 0 9)
  math(EXPR x "${i} * 7 + 3")
  math(EXPR y "${i} * 3 + 5")
  string(APPEND pairs "${x} ${y} ${x} ${y}\n")
endforeach()
file(WRITE ${WORK_DIR}/pairs.txt "${pairs}")
step("a solve's report by the installed ldwarp" ${prefix}/bin/ldwarp solve ${WORK_DIR}/lens.json
     --points ${WORK_DIR}/pairs.txt --size 80x40 --fit Distortion --report ${WORK_DIR}/report.html)
if(NOT EXISTS ${WORK_DIR}/report.html)
  message(FATAL_ERROR "the installed ldwarp wrote no report")
endif()

# find_package(ldwarp CONFIG) from a project of its own.
step("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer
     -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
     -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}"
     "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
step("building the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
step("running the consumer" ${WORK_DIR}/consumer/consumer)
message(STATUS "consumer: ${step_output}")

# pkg-config alone, by the command of library.md in a shell, as a user types it.
step("pkg-config: building" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
     "CXXFLAGS=${SANITIZE_FLAGS}" sh -c
     "cd '${WORK_DIR}' && ${CXX} -std=c++17 $CXXFLAGS '${CONSUMER_DIR}/pkg_config_check.cpp' -o pc_check $(pkg-config --cflags --libs ldwarp)")
step("pkg-config: running" ${WORK_DIR}/pc_check ${prefix}/lib/ldwarp/zev_classic_ld.so)

# The installed command line finds its module in the installed tree (nothing lies beside it).
step("the installed ldwarp" ${prefix}/bin/ldwarp params)
if(NOT step_output MATCHES "Distortion")
  message(FATAL_ERROR "the installed ldwarp listed no parameters:\n${step_output}")
endif()

if(PYTHON)
  step("the installed Python module" ${CMAKE_COMMAND} -E env PYTHONPATH=${prefix}/${PYTHON_DIR}
       ${PYTHON} -c [=[
import os, sys
import numpy as np
import ldwarp
prefix = sys.argv[1]
assert os.path.realpath(ldwarp.__file__).startswith(os.path.realpath(prefix)), ldwarp.__file__
assert os.path.realpath(ldwarp.effect_module()) == \
    os.path.realpath(os.path.join(prefix, "lib/ldwarp/zev_classic_ld.so")), ldwarp.effect_module()
image = np.arange(5 * 7 * 4, dtype=np.uint8).reshape(5, 7, 4)
assert np.array_equal(ldwarp.render(image, ldwarp.Lens()), image)  # no distortion
assert ldwarp.Lens(Distortion=0.1).distort(np.array([[0.5, 0.5]])).shape == (1, 2)
]=] ${prefix})
endif()
