# The batch mappings against OpenCV's cv::undistortPoints, a reference for the benchmark only
# (Debian's libopencv-calib3d-dev and libopencv-imgproc-dev, which ship no CMake package).
find_path(LDW_OPENCV_INCLUDE opencv2/calib3d.hpp PATH_SUFFIXES opencv4)
find_library(LDW_OPENCV_CORE opencv_core)
find_library(LDW_OPENCV_IMGPROC opencv_imgproc)
find_library(LDW_OPENCV_CALIB3D opencv_calib3d)
if(LDW_OPENCV_INCLUDE AND LDW_OPENCV_CORE AND LDW_OPENCV_IMGPROC AND LDW_OPENCV_CALIB3D)
  ldw_add_bench(lens_model_batch_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/lens_model_batch_bench.cpp
    LIBS lens_model ${LDW_OPENCV_CALIB3D} ${LDW_OPENCV_IMGPROC} ${LDW_OPENCV_CORE})
  target_include_directories(lens_model_batch_bench SYSTEM PRIVATE ${LDW_OPENCV_INCLUDE})
else()
  message(STATUS "lens_model_batch_bench not built: OpenCV's calib3d headers or libraries are "
                 "missing (scripts/bootstrap installs them)")
endif()
