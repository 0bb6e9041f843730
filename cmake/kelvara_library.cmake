# SPDX-License-Identifier: MIT
# kelvara_library(TARGET <target> TYPE STATIC|SHARED EXPORT <name> OUTPUT <file name>
#                 SOURCES <files...> HEADERS <files...> HEADER_DIR <dir below include/kelvara>)
# One of the project's libraries: the alias kelvara::<name>, the include path from the source
# root (and from include/kelvara once installed), C++20 for whoever links it, and its headers
# installed under HEADER_DIR.
# A shared library carries the project's version, its SONAME the major version
# (lib<OUTPUT>.so.1), so that packages built against it keep working across minor releases.
function(kelvara_library)
  cmake_parse_arguments(PARSE_ARGV 0 lib "" "TARGET;TYPE;EXPORT;OUTPUT;HEADER_DIR" "SOURCES;HEADERS")
  add_library(${lib_TARGET} ${lib_TYPE} ${lib_SOURCES})
  add_library(kelvara::${lib_EXPORT} ALIAS ${lib_TARGET})
  set_target_properties(${lib_TARGET} PROPERTIES EXPORT_NAME ${lib_EXPORT} OUTPUT_NAME ${lib_OUTPUT})
  target_include_directories(${lib_TARGET} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kelvara>)
  if(lib_TYPE STREQUAL "SHARED")
    set_target_properties(${lib_TARGET} PROPERTIES VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")
    # A library's calls to its own functions are direct (and may be inlined): nothing replaces
    # them from outside.
    target_compile_options(${lib_TARGET} PRIVATE -fno-semantic-interposition)
  endif()
  # The headers are C++20; a consumer that sets no standard of its own gets it from the target.
  target_compile_features(${lib_TARGET} PUBLIC cxx_std_20)
  target_link_libraries(${lib_TARGET} PRIVATE $<BUILD_INTERFACE:kelvara_warnings>)
  install(FILES ${lib_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvara/${lib_HEADER_DIR})
endfunction()
