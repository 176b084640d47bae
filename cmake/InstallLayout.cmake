# Installs the self-contained layout that updates itself from a build, and its desktop entry.
#
#   cmake -DKORVANE_BUILD_DIR=build [-DKORVANE_LAYOUT_DIR=FOLDER] [-DKORVANE_APPLICATIONS_DIR=DIR]
#         -P cmake/InstallLayout.cmake
#
# FOLDER (default ~/.local/opt/korvane) receives KORVANE, KORVANEUpdater, the CA list, the icon and
# assets/; it should belong to the user who runs KORVANE, or the updater refuses to replace it. The
# desktop entry goes to DIR (default $XDG_DATA_HOME/applications, else ~/.local/share/applications)
# and names the program and the icon in FOLDER by their absolute paths.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/DesktopEntry.cmake")

if(NOT KORVANE_BUILD_DIR)
  message(FATAL_ERROR "KORVANE_BUILD_DIR must name the build to install")
endif()
if(NOT KORVANE_LAYOUT_DIR)
  if(NOT DEFINED ENV{HOME} OR "$ENV{HOME}" STREQUAL "")
    message(FATAL_ERROR "HOME is not set: name the folder with -DKORVANE_LAYOUT_DIR=...")
  endif()
  set(KORVANE_LAYOUT_DIR "$ENV{HOME}/.local/opt/korvane")
endif()
if(NOT KORVANE_APPLICATIONS_DIR)
  if(IS_ABSOLUTE "$ENV{XDG_DATA_HOME}")
    set(KORVANE_APPLICATIONS_DIR "$ENV{XDG_DATA_HOME}/applications")
  else()
    set(KORVANE_APPLICATIONS_DIR "$ENV{HOME}/.local/share/applications")
  endif()
endif()
get_filename_component(KORVANE_LAYOUT_DIR "${KORVANE_LAYOUT_DIR}" ABSOLUTE)
get_filename_component(KORVANE_APPLICATIONS_DIR "${KORVANE_APPLICATIONS_DIR}" ABSOLUTE)

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${KORVANE_BUILD_DIR}" --component korvane_layout
                        --prefix "${KORVANE_LAYOUT_DIR}"
                RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "Installing the layout of ${KORVANE_BUILD_DIR} into ${KORVANE_LAYOUT_DIR} failed")
endif()

set(entry "${KORVANE_APPLICATIONS_DIR}/korvane.desktop")
korvane_write_desktop_entry("${entry}" "${KORVANE_LAYOUT_DIR}/KORVANE" "${KORVANE_LAYOUT_DIR}/korvane.png")
message(STATUS "Installed KORVANE in ${KORVANE_LAYOUT_DIR}; desktop entry ${entry}")
