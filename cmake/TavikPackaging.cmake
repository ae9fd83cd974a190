# SPDX-License-Identifier: Apache-2.0
# Debian packages with CPack (cpack -G DEB in the build folder):
#   libtavik0     the two shared libraries (component "runtime")
#   libtavik-dev  headers, TAVIK.def, .so links, pkg-config and CMake files ("dev")
#   tavik-tools   the simulator, the console client and whatever else installs
#                 as "tools" (tavik_install_program; when the tools are built)
#   tavikd        the D-Bus service, its bus policy, activation file and
#                 systemd unit ("service"; when the service is built)
# Each carries the copyright file and the changelog Debian asks for.
if(WIN32)
  return()
endif()

set(tavik_deb_runtime libtavik${PROJECT_VERSION_MAJOR})
set(tavik_deb_dev libtavik-dev)
set(tavik_deb_tools tavik-tools)
set(tavik_deb_service tavikd)
set(tavik_deb_components runtime dev)
# The tools' package when the tools are built (TAVIK_BUILD_TOOLS), the
# service's when the service is.
if(TARGET tavikctl OR TARGET tavik-mcu-sim)
  list(APPEND tavik_deb_components tools)
endif()
if(TARGET tavikd)
  list(APPEND tavik_deb_components service)
endif()

# /usr/share/doc/<package>/{copyright,changelog.gz} of every package.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/package/changelog @ONLY)
find_program(TAVIK_GZIP gzip)
if(TAVIK_GZIP)
  execute_process(COMMAND ${TAVIK_GZIP} -9nc ${PROJECT_BINARY_DIR}/package/changelog
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/package/changelog.gz)
  foreach(component IN LISTS tavik_deb_components)
    set(package ${tavik_deb_${component}})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME tavik)
set(CPACK_PACKAGE_VENDOR "tavik developers")
set(CPACK_PACKAGE_CONTACT "tavik developers <tavik@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL ${tavik_deb_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack labels the packages with the build machine's architecture (dpkg
# --print-architecture); a cross build's (aarch64, armhf) hold the target's
# binaries, so they take the target's Debian architecture, from its triple.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  find_program(TAVIK_DPKG_ARCHITECTURE dpkg-architecture)
  if(TAVIK_DPKG_ARCHITECTURE)
    execute_process(COMMAND ${TAVIK_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
      OUTPUT_VARIABLE tavik_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
      RESULT_VARIABLE tavik_deb_arch_rc)
    if(tavik_deb_arch_rc EQUAL 0 AND tavik_deb_arch)
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${tavik_deb_arch})
    endif()
  endif()
endif()
# Dependencies on the C and C++ runtimes from the binaries themselves; the
# build's own libraries are found in the build folder and named by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/TavikCheckPackagingTools.cmake)
set(tavik_deb_exact "${tavik_deb_runtime} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${tavik_deb_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file for the packages with libraries (the runtime package), and
# the ldconfig trigger (CPack also calls ldconfig from its own scripts).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "driver of a car head unit's microcontroller
tavik runs the serial line to the MCU of a car head unit (tuner with RDS,
audio processor, display, rear camera, keys, clock, EEPROM): checksummed
frames with acknowledgements, the state the MCU reports, notifications to
client windows and the user's settings in an INI file.

This package holds the shared libraries libtavik and libtavik_platform.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${tavik_deb_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ${tavik_deb_exact})
set(CPACK_COMPONENT_DEV_DESCRIPTION "driver of a car head unit's microcontroller (development files)
tavik runs the serial line to the MCU of a car head unit and turns client
calls into messages to it.

This package holds the C headers, the export list TAVIK.def, the pkg-config
files (tavik, tavik-platform) and the CMake package (find_package(tavik)).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${tavik_deb_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS ${tavik_deb_exact})
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "simulated MCU and console client of the tavik driver
tavik-mcu-sim plays a car head unit's microcontroller at the far end of a
pseudo-terminal; tavikctl drives the tavik driver from a shell, on a real
serial line or against the simulator (tavikctl --sim).")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME ${tavik_deb_service})
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "${tavik_deb_exact}, dbus")
# Creates the group the bus policy lets call the methods.
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/tavikd/postinst)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION "car head unit's microcontroller as a D-Bus service
tavikd serves the MCU of a car head unit, through the tavik driver, on the
system bus as org.tavik.HeadUnit1: one object per family of the driver's
calls and one for the serial link; getters are properties, setters methods,
the driver's notifications signals.

This package holds the daemon, its bus policy, its D-Bus activation file,
its systemd unit and the interface's introspection XML.")

include(CPack)
