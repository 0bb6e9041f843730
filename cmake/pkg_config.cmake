# SPDX-License-Identifier: MIT
# pkg-config files beside the CMake package, for builds that do not use CMake:
#   g++ app.cpp $(pkg-config --cflags --libs kelvara kelvara-sim)
#   kelvara      the Kelvara unit with the framework (vcl40) and the platform layer
#   kelvara-sim  the simulated PC and its port driver
#   kelvara-hw   the real-hardware port drivers (a static library)
# The prefix is found from the .pc file's own place, so an installation can be moved. Cflags
# carry -std=c++20: the headers need it, and pkg-config has no other way to say so.
set(kelvara_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH kelvara_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" kelvara_pc_to_prefix "${kelvara_pc_to_prefix}")

# kelvara_pkg_config(NAME <name> DESCRIPTION <text> [REQUIRES <modules>] [CFLAGS <flags>] LIBS <flags>)
function(kelvara_pkg_config)
  cmake_parse_arguments(PARSE_ARGV 0 pc "" "NAME;DESCRIPTION;REQUIRES;CFLAGS;LIBS" "")
  set(requires "")
  if(pc_REQUIRES)
    set(requires "Requires: ${pc_REQUIRES}\n")
  endif()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pkgconfig/${pc_NAME}.pc CONTENT
"prefix=\${pcfiledir}/${kelvara_pc_to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: ${pc_NAME}
Description: ${pc_DESCRIPTION}
Version: ${PROJECT_VERSION}
${requires}Cflags: ${pc_CFLAGS}
Libs: -L\${libdir} ${pc_LIBS}
" @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc_NAME}.pc DESTINATION ${kelvara_pc_dir}
    COMPONENT development)
endfunction()

kelvara_pkg_config(NAME kelvara
  DESCRIPTION "x86 I/O ports, one interrupt line and PC-speaker tones: the TKelvara component"
  CFLAGS "-std=c++20 -I\${includedir}/kelvara"
  LIBS "-lkelvara -lvcl40 -lkelvara-winapi -latomic -pthread")
kelvara_pkg_config(NAME kelvara-sim
  DESCRIPTION "kelvara's simulated PC and its port driver"
  REQUIRES "kelvara = ${PROJECT_VERSION}"
  LIBS "-lkelvara-sim")
if(TARGET kelvara_hw)
  kelvara_pkg_config(NAME kelvara-hw
    DESCRIPTION "kelvara's port drivers for real PC hardware on Linux"
    REQUIRES "kelvara = ${PROJECT_VERSION}"
    LIBS "-lkelvara-hw")
endif()
