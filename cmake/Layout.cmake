# The self-contained layout that updates as a whole: one folder holding KORVANE, KORVANEUpdater,
# the CA list, the icon and assets/. An update replaces that folder with the package's tree, so the
# program, the updater and the assets all come from the new version. Nothing of it takes part in a
# plain `cmake --install` (the prefix layout of bin/ and share/korvane/, for system installs).
#
#   cmake --install build --component korvane_layout --prefix FOLDER   the folder's files alone
#   cmake -P cmake/InstallLayout.cmake                                 the folder and its desktop entry
#   cmake --build build --target korvane_update_package                the update package (a zip)

set(KORVANE_LAYOUT_COMPONENT korvane_layout)
install(TARGETS KORVANE KORVANEUpdater RUNTIME DESTINATION .
        COMPONENT ${KORVANE_LAYOUT_COMPONENT} EXCLUDE_FROM_ALL)
install(FILES $<TARGET_FILE_DIR:KORVANE>/korvane-ca-certificates.crt DESTINATION .
        COMPONENT ${KORVANE_LAYOUT_COMPONENT} EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/assets/korvane-logo.png DESTINATION . RENAME korvane.png
        COMPONENT ${KORVANE_LAYOUT_COMPONENT} EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/assets/korvane-logo.png ${PROJECT_SOURCE_DIR}/assets/korvane.ico
        DESTINATION assets COMPONENT ${KORVANE_LAYOUT_COMPONENT} EXCLUDE_FROM_ALL)

# The update package: the layout's tree (programs stripped) as the zip the update service hands
# out, with the program at its root. Its name carries the version, the platform and the
# architecture the service asks for; its SHA-256 digest and size are what the manifest names.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(KORVANE_PACKAGE_ARCH arm64)
else()
  set(KORVANE_PACKAGE_ARCH x64)
endif()
set(KORVANE_UPDATE_PACKAGE ${PROJECT_BINARY_DIR}/package/KORVANE-${PROJECT_VERSION}-linux-${KORVANE_PACKAGE_ARCH}.zip)
add_custom_target(korvane_update_package
  COMMAND ${CMAKE_COMMAND} -DKORVANE_BUILD_DIR=${PROJECT_BINARY_DIR} -DKORVANE_PACKAGE=${KORVANE_UPDATE_PACKAGE}
          -DKORVANE_PACKAGE_ZIP=$<TARGET_FILE:korvane_package_zip> -P ${PROJECT_SOURCE_DIR}/cmake/UpdatePackage.cmake
  DEPENDS KORVANE KORVANEUpdater korvane_ca_bundle korvane_package_zip
  COMMENT "Update package ${KORVANE_UPDATE_PACKAGE}"
  VERBATIM)
