# SPDX-License-Identifier: Apache-2.0
# Install rules of the libraries and their consumer files: libtavik and
# libtavik_platform (component "runtime"; their .so links "dev"), the public
# headers and TAVIK.def under include/tavik/, tavik.pc and tavik-platform.pc,
# and the CMake package (find_package(tavik CONFIG): tavik::tavik,
# tavik::platform), all "dev". Programs install themselves with
# tavik_install_program() (top-level CMakeLists.txt), component "tools".
include(CMakePackageConfigHelpers)

set(TAVIK_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tavik)
set(TAVIK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavik)

# The libraries find each other in their own folder.
set_target_properties(tavik tavik_platform PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(tavik_platform PROPERTIES EXPORT_NAME platform)
install(TARGETS tavik tavik_platform EXPORT tavikTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${TAVIK_INSTALL_INCLUDEDIR})

# Every public header of include/ (tavik.h, tavik_platform.h and any other
# the tree gains), and the export list with its ordinals beside them.
file(GLOB tavik_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${tavik_public_headers} ${PROJECT_SOURCE_DIR}/include/TAVIK.def
  DESTINATION ${TAVIK_INSTALL_INCLUDEDIR} COMPONENT dev)

# The CMake package, relocatable; any 0.x release satisfies a request for
# 0.y (the SONAME major is the same).
install(EXPORT tavikTargets NAMESPACE tavik:: DESTINATION ${TAVIK_INSTALL_CMAKEDIR}
  FILE tavikTargets.cmake COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tavikConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/tavikConfig.cmake INSTALL_DESTINATION ${TAVIK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/tavikConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/tavikConfig.cmake
  ${PROJECT_BINARY_DIR}/package/tavikConfigVersion.cmake
  DESTINATION ${TAVIK_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config files. Their prefix is the one installed to, known only at
# install time (cmake --install --prefix, or CPack's /usr), so they are
# written then. A folder given as an absolute path (GNUInstallDirs allows
# CMAKE_INSTALL_LIBDIR=/opt/...) is named as it is, not below the prefix.
if(NOT WIN32)
  set(tavik_pc_out ${PROJECT_BINARY_DIR}/package/pkgconfig)
  set(tavik_pc_libdir "\\\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(tavik_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
  endif()
  set(tavik_pc_includedir "\\\${prefix}/${TAVIK_INSTALL_INCLUDEDIR}")
  if(IS_ABSOLUTE "${TAVIK_INSTALL_INCLUDEDIR}")
    set(tavik_pc_includedir "${TAVIK_INSTALL_INCLUDEDIR}")
  endif()
  foreach(pc tavik tavik-platform)
    install(CODE "
      set(TAVIK_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
      set(TAVIK_PC_LIBDIR \"${tavik_pc_libdir}\")
      set(TAVIK_PC_INCLUDEDIR \"${tavik_pc_includedir}\")
      set(TAVIK_PC_VERSION \"${PROJECT_VERSION}\")
      configure_file(\"${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in\" \"${tavik_pc_out}/${pc}.pc\" @ONLY)"
      COMPONENT dev)
    install(FILES ${tavik_pc_out}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
  endforeach()
endif()

# The serial-permissions note and the example udev rule go with the tools.
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/SERIAL.md ${PROJECT_SOURCE_DIR}/docs/udev/60-tavik.rules
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavik-tools COMPONENT tools)
endif()
