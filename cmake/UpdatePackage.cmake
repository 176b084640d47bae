# Makes an update package: the zip whose root holds the application as the update expects it
# (KORVANE, KORVANEUpdater, the CA list, the icon and assets/), the tree of the self-contained layout.
#
#   cmake -DKORVANE_BUILD_DIR=build -DKORVANE_PACKAGE=out.zip -DKORVANE_PACKAGE_ZIP=<korvane_package_zip>
#         -P cmake/UpdatePackage.cmake
#     installs the build's layout (programs stripped) into out.zip.tree, then zips that tree.
#   the same with -DKORVANE_PACKAGE_TREE=tree instead of KORVANE_BUILD_DIR
#     zips a layout tree made before (for one, from the same install with a file put in).
#
# Beside the zip: out.zip.sha256, its digest as sha256sum writes it.
cmake_minimum_required(VERSION 3.25)

if(NOT KORVANE_PACKAGE)
  message(FATAL_ERROR "KORVANE_PACKAGE must name the zip to make")
endif()
if(NOT KORVANE_PACKAGE_ZIP)
  message(FATAL_ERROR "KORVANE_PACKAGE_ZIP must name the korvane_package_zip program of the build")
endif()
get_filename_component(KORVANE_PACKAGE "${KORVANE_PACKAGE}" ABSOLUTE)
if(NOT KORVANE_PACKAGE_TREE)
  set(KORVANE_PACKAGE_TREE "${KORVANE_PACKAGE}.tree")
endif()
get_filename_component(KORVANE_PACKAGE_TREE "${KORVANE_PACKAGE_TREE}" ABSOLUTE)

if(KORVANE_BUILD_DIR)
  file(REMOVE_RECURSE "${KORVANE_PACKAGE_TREE}")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${KORVANE_BUILD_DIR}" --component korvane_layout
                          --prefix "${KORVANE_PACKAGE_TREE}" --strip
                  OUTPUT_QUIET RESULT_VARIABLE installed)
  if(NOT installed EQUAL 0)
    message(FATAL_ERROR "Installing the layout of ${KORVANE_BUILD_DIR} failed")
  endif()
endif()

# The update refuses a package without the program at its root, and one that carries the marker
# that only the update itself writes after its checks.
foreach(required KORVANE KORVANEUpdater korvane-ca-certificates.crt korvane.png assets/korvane-logo.png)
  if(NOT EXISTS "${KORVANE_PACKAGE_TREE}/${required}")
    message(FATAL_ERROR "The package tree ${KORVANE_PACKAGE_TREE} has no ${required}")
  endif()
endforeach()
file(GLOB entries RELATIVE "${KORVANE_PACKAGE_TREE}" "${KORVANE_PACKAGE_TREE}/*" "${KORVANE_PACKAGE_TREE}/.*")
foreach(entry IN LISTS entries)
  string(TOLOWER "${entry}" folded)
  if(folded STREQUAL ".vantorix-update.json")
    message(FATAL_ERROR "The package tree ${KORVANE_PACKAGE_TREE} holds ${entry}, a name the update keeps for itself")
  endif()
endforeach()

get_filename_component(package_folder "${KORVANE_PACKAGE}" DIRECTORY)
file(MAKE_DIRECTORY "${package_folder}")
file(REMOVE "${KORVANE_PACKAGE}")
execute_process(COMMAND "${KORVANE_PACKAGE_ZIP}" "${KORVANE_PACKAGE}" "${KORVANE_PACKAGE_TREE}" RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "Zipping ${KORVANE_PACKAGE_TREE} failed")
endif()

file(SHA256 "${KORVANE_PACKAGE}" digest)
file(SIZE "${KORVANE_PACKAGE}" size)
get_filename_component(package_name "${KORVANE_PACKAGE}" NAME)
file(WRITE "${KORVANE_PACKAGE}.sha256" "${digest}  ${package_name}\n")
message(STATUS "Update package: ${KORVANE_PACKAGE} (${size} bytes, sha256 ${digest})")
