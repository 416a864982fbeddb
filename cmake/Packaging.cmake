# What `cmake --install` puts in a prefix, and the CMake and pkg-config packages that describe it:
#   bin/ldwarp                        the command line
#   lib/ldwarp/zev_classic_ld.so      the effect module, its .pipl beside it
#   lib/libldw_*.a                    the host, the pixel layer and the libraries over them: base,
#                                     plates, lens files, the shot library and the farm
#   include/<folder>/*.h              their headers and the lens model's
#   lib/cmake/ldwarp/                 find_package(ldwarp CONFIG): ldwarp::lens_model, ldwarp::host,
#                                     ldwarp::ldwarp (the shot library)
#   lib/pkgconfig/ldwarp.pc           the shot library for pkg-config
#   OFX/Plugins/zev_classic_ld.ofx.bundle/  the OpenFX plug-in, with the effect module it renders
#                                     through beside its binary (a prefix of /usr gives the
#                                     folder OpenFX hosts search by default, /usr/OFX/Plugins)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LDW_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/ldwarp)
set(LDW_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ldwarp)

# ldw_install_package(): called once every target exists.
function(ldw_install_package)
  # The static libraries go into other programs' shared objects too (the Python module).
  set(libraries ldw_warp_position ldw_pixels ldw_host ldw_base ldw_plates ldw_lens_files ldw_shot
                ldw_farm)
  set_property(TARGET ${libraries} PROPERTY POSITION_INDEPENDENT_CODE ON)

  # Exported names: ldwarp::lens_model, ldwarp::host, ldwarp::ldwarp and what they need.
  set_target_properties(ldw_host PROPERTIES EXPORT_NAME host)
  set_target_properties(ldw_shot PROPERTIES EXPORT_NAME ldwarp)
  set_target_properties(ldw_base PROPERTIES EXPORT_NAME base)
  set_target_properties(ldw_plates PROPERTIES EXPORT_NAME plates)
  set_target_properties(ldw_lens_files PROPERTIES EXPORT_NAME lens_files)
  set_target_properties(ldw_farm PROPERTIES EXPORT_NAME farm)
  set_target_properties(ldw_pixels PROPERTIES EXPORT_NAME pixels)
  set_target_properties(ldw_warp_position PROPERTIES EXPORT_NAME warp_position)
  # Every target includes "<folder>/<header>.h" from the source root; installed, from include/.
  # base/version.h is generated into the build tree's generated/ folder.
  foreach(t lens_model host_api ${libraries})
    set_target_properties(${t} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
      "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>;$<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/generated>;$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  endforeach()

  # An installed ldwarp finds the module in lib/ldwarp, not beside itself.
  file(RELATIVE_PATH bin_to_module /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${LDW_MODULE_INSTALL_DIR})
  target_compile_definitions(ldw_shot PRIVATE LDW_MODULE_DIR_FROM_BIN="${bin_to_module}")

  install(TARGETS lens_model host_api ${libraries} EXPORT ldwarpTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  install(TARGETS ldwarp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(TARGETS zev_classic_ld LIBRARY DESTINATION ${LDW_MODULE_INSTALL_DIR} COMPONENT runtime)
  install(FILES ${CMAKE_BINARY_DIR}/bin/zev_classic_ld.pipl DESTINATION ${LDW_MODULE_INSTALL_DIR}
          COMPONENT runtime)
  # The script `ldwarp solve --report` runs (tools/ldwarp/solve_report_runner.h).
  install(FILES ${PROJECT_SOURCE_DIR}/tools/ldwarp/solve_report.py
          DESTINATION ${LDW_MODULE_INSTALL_DIR} COMPONENT runtime)
  if(TARGET zev_classic_ld_ofx)
    install(DIRECTORY ${LDW_OFX_BUNDLE} DESTINATION OFX/Plugins COMPONENT runtime
            USE_SOURCE_PERMISSIONS)
  endif()
  # The plates headers that speak the image library's types (those that include it) serve the
  # plates' own sources, which link the library privately: they are not installed.
  set(plates_own)
  file(GLOB plates_headers ${PROJECT_SOURCE_DIR}/plates/*.h)
  foreach(header ${plates_headers})
    file(STRINGS ${header} library_includes REGEX "^#include <OpenImageIO/")
    if(library_includes)
      get_filename_component(name ${header} NAME)
      list(APPEND plates_own PATTERN ${name} EXCLUDE)
    endif()
  endforeach()
  foreach(dir lens_model host_api warp pixels host base plates lens_files shot farm)
    set(excluded)
    if(dir STREQUAL "plates")
      set(excluded ${plates_own})
    endif()
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir}
            COMPONENT development FILES_MATCHING PATTERN "*.h" ${excluded})
  endforeach()

  install(FILES ${CMAKE_BINARY_DIR}/generated/base/version.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/base COMPONENT development)

  install(EXPORT ldwarpTargets NAMESPACE ldwarp:: DESTINATION ${LDW_CMAKE_INSTALL_DIR}
          COMPONENT development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ldwarpConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/ldwarpConfig.cmake
    INSTALL_DESTINATION ${LDW_CMAKE_INSTALL_DIR}
    PATH_VARS LDW_MODULE_INSTALL_DIR CMAKE_INSTALL_BINDIR)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ldwarpConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/package/ldwarpConfig.cmake
                ${CMAKE_BINARY_DIR}/package/ldwarpConfigVersion.cmake
          DESTINATION ${LDW_CMAKE_INSTALL_DIR} COMPONENT development)

  configure_file(${PROJECT_SOURCE_DIR}/cmake/ldwarp.pc.in ${CMAKE_BINARY_DIR}/package/ldwarp.pc
                 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/ldwarp.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endfunction()
