# Run by cpack once it has made the package (CPACK_POST_BUILD_SCRIPTS).
# CPack counts a symbolic link as a copy of the file it points to, so the
# command /usr/bin/ondrivel, a link to the program, counts the program
# twice in the package's Installed-Size. Here the package is unpacked, its
# files counted as dpkg counts them (a file's size rounded up to whole KiB,
# 1 KiB for each directory and link) and the package made again with that
# Installed-Size.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  get_filename_component(dir "${deb}" DIRECTORY)
  set(root "${dir}/installed-size.tmp")
  file(REMOVE_RECURSE "${root}")
  execute_process(COMMAND "${DPKG_DEB}" --raw-extract "${deb}" "${root}" COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  set(kib 1) # the root directory
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    endif()
    if(IS_SYMLINK "${root}/${entry}" OR IS_DIRECTORY "${root}/${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${root}/${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()

  file(READ "${root}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
  file(WRITE "${root}/DEBIAN/control" "${control}")
  execute_process(COMMAND "${DPKG_DEB}" --root-owner-group --build "${root}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${root}")
  message(STATUS "Installed-Size of ${deb}: ${kib} KiB")
endforeach()
