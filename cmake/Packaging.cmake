# The Debian package: `cpack -G DEB` in a build tree makes
# ondrivel_<version>_amd64.deb, which installs what `cmake --install` does,
# under /usr. Its run-time dependencies: the shared libraries the binary
# links (found by dpkg-shlibdeps), a General MIDI SoundFont for the MIDI
# files, the fonts the window is drawn with (Latin metrics, Arabic
# shaping) and a session bus, where the program keeps to one instance and
# offers its media controls.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ondrivel)
set(CPACK_PACKAGE_VENDOR "The Ondrivel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Plays a list of MP3 and MIDI files one after another")
set(CPACK_PACKAGE_DESCRIPTION
  "A small audio player with an Arabic interface. Browse the folders, add MP3\n"
  "and MIDI files to the play list, and Ondrivel plays them one after another,\n"
  "from the first to the last and round again, while a gauge shows the\n"
  "progress of the current file. At start it opens its own folder for\n"
  "Qur'an recitations, which holds two short demo files (an MP3 and a MIDI\n"
  "tune) until recitations are put there.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The Debian way of naming the file: ondrivel_1.0.0_amd64.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Ondrivel developers <ondrivel@users.noreply.github.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/ondrivel")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "timgm6mb-soundfont | sf2-soundfont-gm, fonts-liberation, fonts-noto-core, fonts-dejavu-core, "
  "default-dbus-session-bus | dbus-session-bus")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}")
# Qt's Wayland platform: without it a Wayland session runs the window through
# XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")

# What Debian asks of every package, in /usr/share/doc/ondrivel and the
# manual: the licence in the machine-readable format, the package's change
# log (a native package: changelog.gz), and a manual page made from the
# program's own --help and --version by help2man (both answer without a
# display, so it runs on a build machine without one). Compressed with -n:
# no time stamp, the same bytes from every build.
include(GNUInstallDirs)
set(ONDRIVEL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/ondrivel)
find_program(GZIP_PROGRAM gzip REQUIRED)
configure_file(resources/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_BINARY_DIR}/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
  COMMENT "Compressing the package's change log")
set(ONDRIVEL_PACKAGE_DOCS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES resources/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz DESTINATION ${ONDRIVEL_DOC_DIR})

find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(ONDRIVEL_MANPAGE ${CMAKE_BINARY_DIR}/debian/ondrivel.1)
  add_custom_command(OUTPUT ${ONDRIVEL_MANPAGE}.gz
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${HELP2MAN} --no-info --section=1
            "--name=play a list of MP3 and MIDI files one after another" --output=${ONDRIVEL_MANPAGE} $<TARGET_FILE:ondrivel>
    COMMAND ${GZIP_PROGRAM} -9nf ${ONDRIVEL_MANPAGE}
    DEPENDS ondrivel
    COMMENT "Writing the manual page from ondrivel --help"
    VERBATIM)
  list(APPEND ONDRIVEL_PACKAGE_DOCS ${ONDRIVEL_MANPAGE}.gz)
  install(FILES ${ONDRIVEL_MANPAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  # Only the package needs it, and scripts/run's setup, for the program
  # alone, leaves it out: a note, not a warning (the package check fails on
  # a package without its manual page).
  message(STATUS "help2man not found (scripts/setup --tests installs it): a package made here has no manual page")
endif()
add_custom_target(ondrivel_package_docs ALL DEPENDS ${ONDRIVEL_PACKAGE_DOCS})

# The true Installed-Size, counted once the package is made.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/InstalledSize.cmake)

include(CPack)
