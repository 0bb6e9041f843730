# SPDX-License-Identifier: MIT
# Builds the Debian packages (cmake/packaging.cmake) in a build tree of their own and copies the
# .deb files to OUT. Run by the debian-packages target of any build tree, or by hand:
#   cmake -DSOURCE=<source> -DBUILD=<tree> -DOUT=<folder> [-DCXX=<compiler>] [-DGENERATOR=<gen>]
#         -P cmake/debian/build_packages.cmake
# The tree is configured once for the packages (installed under /usr, the libraries in the
# multiarch directory, Debian's build flags from dpkg-buildflags, no tests, no benchmarks) and
# built in parallel, with its progress shown; later runs rebuild only what changed. The jobs:
# CMAKE_BUILD_PARALLEL_LEVEL from the environment, or one a processor.
foreach(required SOURCE BUILD OUT)
  if(NOT ${required})
    message(FATAL_ERROR "build_packages.cmake needs -D${required}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

# Debian's flags: hardening (stack protector, fortified functions, read-only relocations) and
# reproducible file names, as a package built with dpkg-buildpackage gets them.
set(flags "")
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
  foreach(pair CXXFLAGS:CMAKE_CXX_FLAGS CPPFLAGS:KELVARA_CPPFLAGS LDFLAGS:CMAKE_EXE_LINKER_FLAGS)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 variable)
    # From the source folder, which the flags' file-prefix map then names "."; the flags, and
    # so the build, are the same from wherever this runs.
    execute_process(COMMAND ${DPKG_BUILDFLAGS} --get ${name} OUTPUT_VARIABLE value
      WORKING_DIRECTORY ${SOURCE} OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${variable} "${value}")
  endforeach()
  list(APPEND flags "-DCMAKE_CXX_FLAGS=${KELVARA_CPPFLAGS} ${CMAKE_CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
    "-DCMAKE_MODULE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}")
else()
  message(WARNING "no dpkg-buildflags (package dpkg-dev): the packages are built without "
    "Debian's hardening flags")
endif()
if(CXX)
  list(APPEND flags "-DCMAKE_CXX_COMPILER=${CXX}")
endif()
if(GENERATOR AND NOT EXISTS ${BUILD}/CMakeCache.txt)
  list(APPEND flags -G "${GENERATOR}")
endif()

message(STATUS "Configuring the packages' build tree ${BUILD}")
# The build type None: the optimisation and debug flags are Debian's (-g -O2); CPack strips.
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr
  -DKELVARA_PACKAGING=ON -DKELVARA_BUILD_TESTS=OFF -DKELVARA_BUILD_BENCH=OFF
  -DKELVARA_BUILD_TOOLS=ON -DKELVARA_WERROR=OFF -DKELVARA_SANITIZE= ${flags})

cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL} AND NOT "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}" STREQUAL "")
  set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
endif()
message(STATUS "Building the packages' libraries and tool with ${jobs} jobs")
run(${CMAKE_COMMAND} --build ${BUILD} --parallel ${jobs})

message(STATUS "Packing")
file(REMOVE_RECURSE ${BUILD}/cpack)
run(${CMAKE_COMMAND} -E chdir ${BUILD} cpack --config ${BUILD}/CPackConfig.cmake -B ${BUILD}/cpack)
file(GLOB debs ${BUILD}/cpack/*.deb)
file(MAKE_DIRECTORY ${OUT})
file(COPY ${debs} DESTINATION ${OUT})
foreach(deb IN LISTS debs)
  get_filename_component(name ${deb} NAME)
  message(STATUS "Package: ${OUT}/${name}")
endforeach()
