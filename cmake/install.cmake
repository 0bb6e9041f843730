# Install rules and the CMake package: find_package(kelvara) gives kelvara::kelvara (the
# component), kelvara::sim (the simulated PC and its driver), kelvara::winapi and kelvara::vcl
# (the framework, the shared library vcl40). The Dorvent package module installs as
# lib/kelvara/Dorvent.so, for loading with vcl::LoadPackage.
include(CMakePackageConfigHelpers)

install(TARGETS kelvara_winapi kelvara_vcl kelvara_kelvara kelvara_sim
  EXPORT kelvaraTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvara)

install(EXPORT kelvaraTargets
  NAMESPACE kelvara::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kelvara)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kelvaraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kelvaraConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kelvara)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelvaraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelvaraConfig.cmake ${PROJECT_BINARY_DIR}/kelvaraConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kelvara)
