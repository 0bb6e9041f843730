# SPDX-License-Identifier: MIT
# Run by CPack after it has installed the packages' files and before it packs them. CPack strips
# what the build's targets install; programs and libraries a build step made and installed as
# plain files (kelvara run's helpers) it leaves as they are. Debian ships every ELF file
# stripped (the debugging symbols belong in a debug package), so this strips whatever ELF file
# still has its symbols, as dh_strip does: shared objects of their unneeded symbols, programs of
# all, and the compiler's .comment and .note sections from both.
find_program(STRIP_PROGRAM strip REQUIRED)
find_program(FILE_PROGRAM file REQUIRED)
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS files)
  if(IS_SYMLINK "${path}")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${FILE_PROGRAM} -b "${path}"
    OUTPUT_VARIABLE type OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT type MATCHES "^ELF" OR NOT type MATCHES "not stripped")
    continue()
  endif()
  set(how --strip-all)
  if(type MATCHES "shared object")
    set(how --strip-unneeded)
  endif()
  execute_process(COMMAND ${STRIP_PROGRAM} ${how} --remove-section=.comment
    --remove-section=.note "${path}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot strip ${path}")
  endif()
endforeach()
