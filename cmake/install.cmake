# SPDX-License-Identifier: MIT
# Install rules and the CMake package: find_package(kelvara) gives kelvara::kelvara (the
# component), kelvara::sim (the simulated PC and its driver), kelvara::hw (the real-hardware
# drivers), kelvara::winapi and kelvara::vcl (the framework, the shared library vcl40). The
# Dorvent package module installs as lib/kelvara/Dorvent.so, for loading with vcl::LoadPackage.
#
# Install components, one Debian package each (cmake/packaging.cmake):
#   libraries    the shared libraries and the Dorvent module
#   runtime      the tool and its documentation
#   development  headers, library links, static libraries, the CMake and pkg-config packages
#   dkms         the kernel module's source under src/kelvara-<version> (not installed by a plain
#                cmake --install; cmake --install ... --component dkms installs it)
include(CMakePackageConfigHelpers)

install(TARGETS kelvara_winapi kelvara_vcl kelvara_kelvara kelvara_sim
  EXPORT kelvaraTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libraries NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT libraries
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvara)

install(EXPORT kelvaraTargets
  NAMESPACE kelvara::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kelvara
  COMPONENT development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kelvaraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kelvaraConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kelvara)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelvaraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelvaraConfig.cmake ${PROJECT_BINARY_DIR}/kelvaraConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kelvara
  COMPONENT development)

# The licence travels with the programs and libraries: share/doc/kelvara holds the README and
# the machine-readable copyright file (MIT for user space; the kernel module's licences).
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvara COMPONENT runtime)

include(cmake/pkg_config.cmake)
include(cmake/packaging.cmake)
