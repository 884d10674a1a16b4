# The Debian package: `cpack -G DEB` in a build tree makes
# ondrivel_<version>_amd64.deb, which installs what `cmake --install` does,
# under /usr. Its run-time dependencies: the shared libraries the binary
# links (found by dpkg-shlibdeps), a General MIDI SoundFont for the MIDI
# files and the fonts the window is drawn with (Latin metrics, Arabic
# shaping).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ondrivel)
set(CPACK_PACKAGE_VENDOR "The Ondrivel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Plays a list of MP3 and MIDI files one after another")
set(CPACK_PACKAGE_DESCRIPTION
  "A small audio player with an Arabic interface. Browse the folders, add MP3\n"
  "and MIDI files to the play list, and Ondrivel plays them one after another,\n"
  "from the first to the last and round again, while a gauge shows the\n"
  "progress of the current file. It comes with a folder for Qur'an\n"
  "recitations, one file per sura, and opens it at start.")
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
  "timgm6mb-soundfont | sf2-soundfont-gm, fonts-liberation, fonts-noto-core, fonts-dejavu-core")
include(CPack)
