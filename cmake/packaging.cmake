# SPDX-License-Identifier: MIT
# Debian packages through CPack, one for each install component (cmake/install.cmake):
#   libkelvara1    (libraries)    the shared libraries (their SONAMEs end in .so.1) and the
#                                 Dorvent package module
#   kelvara        (runtime)      the tool, its manual page, its bash completion, the README
#   kelvara-dev    (development)  headers, library links, static libraries, CMake and pkg-config
#   kelvara-dkms   (dkms)         the kernel module's source in /usr/src/kelvara-<version>, built
#                                 by dkms for every installed kernel that has its headers
# Packages are built in a build tree of their own, configured for them: installed under /usr
# with the libraries in the multiarch directory (/usr/lib/x86_64-linux-gnu), Debian's build
# flags, no tests and no benchmarks. From any build tree:
#   cmake --build BUILD --target debian-packages     (the .deb files go to packages/)
# which runs cmake/debian/build_packages.cmake. Only that tree (KELVARA_PACKAGING) configures
# CPack, so that no package is made with another tree's installation paths.
option(KELVARA_PACKAGING "This build tree makes the Debian packages (see cmake/packaging.cmake)" OFF)
set(KELVARA_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/packages CACHE PATH
  "Where the debian-packages target puts the .deb files")

if(NOT KELVARA_PACKAGING)
  add_custom_target(debian-packages
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}
      -DBUILD=${PROJECT_BINARY_DIR}/debian-packaging -DOUT=${KELVARA_PACKAGE_DIR}
      -DCXX=${CMAKE_CXX_COMPILER} -DGENERATOR=${CMAKE_GENERATOR}
      -P ${PROJECT_SOURCE_DIR}/cmake/debian/build_packages.cmake
    USES_TERMINAL VERBATIM
    COMMENT "Building the Debian packages in ${PROJECT_BINARY_DIR}/debian-packaging")
endif()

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
# kelvara_package_files(COMPONENT <component> PACKAGE <package>): the package's copyright file
# and changelog, and its lintian overrides (cmake/debian/lintian-overrides, each with its
# reason).
function(kelvara_package_files)
  cmake_parse_arguments(PARSE_ARGV 0 pkg "" "COMPONENT;PACKAGE" "")
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg_PACKAGE} COMPONENT ${pkg_COMPONENT} EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${pkg_PACKAGE}
    COMPONENT ${pkg_COMPONENT} EXCLUDE_FROM_ALL)
endfunction()

if(NOT KELVARA_PACKAGING)
  return()
endif()

kelvara_package_files(COMPONENT libraries PACKAGE libkelvara1)
kelvara_package_files(COMPONENT development PACKAGE kelvara-dev)
kelvara_package_files(COMPONENT dkms PACKAGE kelvara-dkms)
# The tool's package has the copyright file already (cmake/install.cmake).
install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvara COMPONENT runtime EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kelvara
  COMPONENT runtime EXCLUDE_FROM_ALL)

set(KELVARA_DKMS_VERSION ${PROJECT_VERSION})
set(kelvara_script_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/dkms-postinst.in
  ${PROJECT_BINARY_DIR}/debian/dkms/postinst @ONLY FILE_PERMISSIONS ${kelvara_script_permissions})
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/dkms-prerm.in
  ${PROJECT_BINARY_DIR}/debian/dkms/prerm @ONLY FILE_PERMISSIONS ${kelvara_script_permissions})
# The libraries' package runs ldconfig through dpkg's trigger, as Debian's libraries do.
file(WRITE ${PROJECT_BINARY_DIR}/debian/libraries/triggers "activate-noawait ldconfig\n")

set(CPACK_PACKAGE_NAME kelvara)
set(CPACK_PACKAGE_VENDOR "The kelvara developers")
set(CPACK_PACKAGE_CONTACT "The kelvara developers <kelvara@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libraries runtime development dkms)
# A package that depends on another of these depends on it at the same version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the project's own libraries, which the tool needs, in this tree; the
# tool's package depends on their package explicitly.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/winapi ${PROJECT_BINARY_DIR}/vcl
  ${PROJECT_BINARY_DIR}/kelvara ${PROJECT_BINARY_DIR}/drivers)

set(CPACK_DEBIAN_LIBRARIES_PACKAGE_NAME libkelvara1)
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SECTION libs)
# The shlibs file: a program built against these libraries depends on libkelvara1 of this
# version or later.
# (Only the libraries' package holds libraries with a SONAME; the Dorvent module has none, and
# CPack says it leaves it out.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/libraries/triggers)
set(CPACK_COMPONENT_LIBRARIES_DESCRIPTION
  "x86 I/O ports, one interrupt line and PC-speaker tones - shared libraries
The TKelvara component gives ordinary applications x86 I/O-port access, one
hardware interrupt line delivered to a handler thread, and PC-speaker tones,
through a port driver: a simulated PC, or real hardware through the kelvara
kernel module (package kelvara-dkms) or ioperm. This package holds the shared
libraries (the component, the framework vcl40, the platform layer and the
simulated PC) and the Dorvent package module.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kelvara)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_RUNTIME_DEPENDS libraries)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "bash-completion, kelvara-dkms")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "x86 I/O ports, one interrupt line and PC-speaker tones - command-line tool
The TKelvara component gives ordinary applications x86 I/O-port access, one
hardware interrupt line delivered to a handler thread, and PC-speaker tones,
through a port driver: a simulated PC, or real hardware through the kelvara
kernel module (package kelvara-dkms) or ioperm. This package holds the
kelvara command-line tool, with its manual page and bash completion.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME kelvara-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS libraries)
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

set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/compress_manuals.cmake
  ${PROJECT_SOURCE_DIR}/cmake/debian/strip_binaries.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/ldconfig_trigger.cmake)

include(CPack)
