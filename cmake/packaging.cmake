# Debian packages through CPack, one for each install component (cmake/install.cmake):
#   kelvara        (runtime)      the tool, the shared libraries and the Dorvent module
#   kelvara-dev    (development)  headers, library links, static libraries, CMake and pkg-config
#   kelvara-dkms   (dkms)         the kernel module's source in /usr/src/kelvara-<version>, built
#                                 by dkms for every installed kernel
#   cpack --config build/default/CPackConfig.cmake -G DEB -B packages
# The packages install under /usr with the libraries in /usr/lib, where the tool looks for
# the Dorvent module (../lib/kelvara beside its own folder).

# The kernel module's source, as dkms builds it: the C files and headers, the Kbuild and
# Makefile, and dkms.conf. Its version is the package's.
set(kelvara_module_dir ${PROJECT_SOURCE_DIR}/drivers/linux)
file(GLOB kelvara_module_sources CONFIGURE_DEPENDS ${kelvara_module_dir}/*.c ${kelvara_module_dir}/*.h)
install(FILES ${kelvara_module_sources} ${kelvara_module_dir}/Kbuild ${kelvara_module_dir}/Makefile
  DESTINATION src/kelvara-${PROJECT_VERSION} COMPONENT dkms EXCLUDE_FROM_ALL)
if(EXISTS ${kelvara_module_dir}/dkms.conf)
  configure_file(${kelvara_module_dir}/dkms.conf ${PROJECT_BINARY_DIR}/dkms/dkms.conf @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/dkms/dkms.conf
    DESTINATION src/kelvara-${PROJECT_VERSION} COMPONENT dkms EXCLUDE_FROM_ALL)
endif()
set(KELVARA_DKMS_VERSION ${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/dkms-postinst.in
  ${PROJECT_BINARY_DIR}/debian/dkms/postinst @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/dkms-prerm.in
  ${PROJECT_BINARY_DIR}/debian/dkms/prerm @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Each package's /usr/share/doc/<package>: the machine-readable copyright file and the Debian
# changelog, compressed as Debian keeps it (gzip -9n: no name or time stamp, so that two builds
# give the same bytes). Package-only: a plain installation has share/doc/kelvara with the README
# and the copyright file (cmake/install.cmake).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(KELVARA_DEBIAN_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
  ${PROJECT_BINARY_DIR}/debian/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog.Debian
  RESULT_VARIABLE kelvara_gzip_result)
if(NOT kelvara_gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${PROJECT_BINARY_DIR}/debian/changelog.Debian")
endif()
function(kelvara_package_doc component package)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()
kelvara_package_doc(development kelvara-dev)
kelvara_package_doc(dkms kelvara-dkms)
install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvara COMPONENT runtime EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME kelvara)
set(CPACK_PACKAGE_VENDOR "The kelvara developers")
set(CPACK_PACKAGE_CONTACT "The kelvara developers <kelvara@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development dkms)
# kelvara-dev depends on kelvara of the same version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kelvara)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "x86 I/O ports, one interrupt line and PC-speaker tones for applications
The TKelvara component gives ordinary applications x86 I/O-port access, one
hardware interrupt line delivered to a handler thread, and PC-speaker tones,
through a port driver: a simulated PC, or real hardware through the kelvara
kernel module (package kelvara-dkms) or ioperm. This package holds the
kelvara command-line tool, the shared libraries and the Dorvent package
module.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME kelvara-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "x86 I/O ports, one interrupt line and PC-speaker tones - development files
Headers, library links and static libraries of kelvara, with its CMake
package (find_package(kelvara)) and pkg-config files (kelvara, kelvara-sim,
kelvara-hw).")

set(CPACK_DEBIAN_DKMS_PACKAGE_NAME kelvara-dkms)
set(CPACK_DEBIAN_DKMS_PACKAGE_SECTION kernel)
set(CPACK_DEBIAN_DKMS_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DKMS_PACKAGE_DEPENDS dkms)
set(CPACK_DEBIAN_DKMS_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/debian/dkms/postinst ${PROJECT_BINARY_DIR}/debian/dkms/prerm)
set(CPACK_COMPONENT_DKMS_DESCRIPTION
  "x86 I/O ports for applications - kernel module source for DKMS
The source of the kelvara kernel module, which gives the kelvara port driver
all port widths and the interrupt hook through /dev/kelvara. dkms builds it
for each installed kernel that has its headers.")

set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/compress_manuals.cmake)

include(CPack)
