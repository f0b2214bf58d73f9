# Windows resources of dorvala.exe: the icon, the version record and the
# manifest, compiled by windres from dorvala.rc. Sets DV_WINDOWS_RC, the
# generated .rc to add to the executable's sources.
#
# The icon is drawn at configure time: it takes half a second, and a plain
# file in the build folder needs no cross-folder build ordering between this
# folder and the executable's. Editing make_icon.py reruns the configure step.

set(DV_RES_DIR ${CMAKE_CURRENT_BINARY_DIR})
set(DORVALA_ICON_FILE ${DV_RES_DIR}/dorvala.ico)
set(DORVALA_MANIFEST_FILE ${CMAKE_CURRENT_LIST_DIR}/dorvala.manifest)
set(DV_MAKE_ICON ${PROJECT_SOURCE_DIR}/scripts/make_icon.py)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DV_MAKE_ICON})
execute_process(
  COMMAND ${DV_PYTHON3} ${DV_MAKE_ICON} ${DV_RES_DIR}
  RESULT_VARIABLE dv_icon_result
  ERROR_VARIABLE dv_icon_error)
if(NOT dv_icon_result EQUAL 0)
  message(FATAL_ERROR "make_icon.py failed: ${dv_icon_error}")
endif()

# The version record's numbers, from project()'s one version: "1,2,3,0" for
# the fixed part, "1.2.3.0" for the FileVersion string.
set(DV_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(DV_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(DV_COPYRIGHT_YEAR 2026)
configure_file(${CMAKE_CURRENT_LIST_DIR}/dorvala.rc.in ${DV_RES_DIR}/dorvala.rc @ONLY)

# windres reads the icon and the manifest itself; tell the build so that a
# change to either recompiles the resources. Source properties belong to a
# folder, so set them where the executable is defined too.
set_source_files_properties(${DV_RES_DIR}/dorvala.rc
  DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}
  PROPERTIES OBJECT_DEPENDS "${DORVALA_ICON_FILE};${DORVALA_MANIFEST_FILE}")

set(DV_WINDOWS_RC ${DV_RES_DIR}/dorvala.rc)
if(NOT CMAKE_CURRENT_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
  set(DV_WINDOWS_RC ${DV_WINDOWS_RC} PARENT_SCOPE)
endif()
