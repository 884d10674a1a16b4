# Runs the freedesktop checks on the launcher entry and the AppStream
# metadata. Called by ctest (test desktop_files_validate) with
#   -DDESKTOP_FILE_VALIDATE=<tool> -DAPPSTREAMCLI=<tool>
#   -DDESKTOP_FILE=<file> -DMETAINFO_FILE=<file>
# desktop-file-validate exits 0 on mere warnings, so any output counts as a
# failure here; appstreamcli fails on warnings by itself, and with --pedantic
# it lists its hints too (without failing on them). The machine that runs the
# tests may be offline, hence --no-net.
foreach(tool DESKTOP_FILE_VALIDATE APPSTREAMCLI)
  if(NOT ${tool} OR NOT EXISTS "${${tool}}")
    message(FATAL_ERROR "${tool} not found: run scripts/setup --tests (packages desktop-file-utils, appstream)")
  endif()
endforeach()

execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${DESKTOP_FILE}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate ${DESKTOP_FILE} (exit ${rc}):\n${out}")
endif()
message(STATUS "desktop-file-validate: ${DESKTOP_FILE} is clean")

execute_process(COMMAND "${APPSTREAMCLI}" validate --pedantic --no-net "${METAINFO_FILE}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "appstreamcli validate --pedantic ${METAINFO_FILE}:\n${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate failed (exit ${rc})")
endif()
