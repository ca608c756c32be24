# Install layout and the Debian package. Both programs live in /usr/lib/pelmo-desktop/, owned by
# root, so the helper's unit runs a file no user can change; /usr/bin/pelmo-desktop links there.
set(PELMO_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PELMO_LIBEXEC lib/pelmo-desktop)

foreach(program pelmo-desktop pelmo-helper)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${PELMO_LIBEXEC})
  else()
    message(STATUS "packaging: ${program} is not part of this build; the package leaves it out")
  endif()
endforeach()

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../${PELMO_LIBEXEC}/pelmo-desktop ${CMAKE_BINARY_DIR}/packaging/pelmo-desktop SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/pelmo-desktop DESTINATION bin)
install(FILES ${PELMO_PACKAGING_DIR}/pelmo-desktop.desktop DESTINATION share/applications)
install(FILES ${PELMO_PACKAGING_DIR}/com.pelmo.hr.helper.service DESTINATION lib/systemd/system)

# The GNOME Shell extension, in two copies: GNOME Shell 45 and later load only ES modules, 43 and
# 44 only scripts, and each shell reads the copy its major is not listed in as out of date. Both
# run the one service.js and answer only the executables their `callers` names: the installed
# program (what /proc/<pid>/exe shows, the link resolved). The dconf defaults turn both on for every
# user. The tests install this component alone to run the extension as the package has it.
set(PELMO_PACKAGE_PREFIX /usr)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/callers "${PELMO_PACKAGE_PREFIX}/${PELMO_LIBEXEC}/pelmo-desktop\n")
foreach(uuid pelmo-desktop@hr.pelmo.com pelmo-desktop-45@hr.pelmo.com)
  install(DIRECTORY ${PELMO_PACKAGING_DIR}/gnome-shell/${uuid} DESTINATION share/gnome-shell/extensions
          COMPONENT gnome-shell-extension)
  install(FILES ${PELMO_PACKAGING_DIR}/gnome-shell/service.js ${CMAKE_BINARY_DIR}/packaging/callers
          DESTINATION share/gnome-shell/extensions/${uuid} COMPONENT gnome-shell-extension)
endforeach()
install(FILES ${PELMO_PACKAGING_DIR}/dconf/local.d/00-pelmo-desktop DESTINATION /etc/dconf/db/local.d)

# icons/<size>.png → the hicolor theme; icons not drawn yet are left out.
foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET pair 0 file)
  list(GET pair 1 size)
  if(EXISTS ${PROJECT_SOURCE_DIR}/icons/${file})
    install(FILES ${PROJECT_SOURCE_DIR}/icons/${file} DESTINATION share/icons/hicolor/${size}/apps
            RENAME pelmo-desktop.png)
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmo-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pelmo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pelmo HR Desktop — Employee Time Tracker")
set(CPACK_PACKAGING_INSTALL_PREFIX ${PELMO_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pelmo")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# glib-networking: GIO's TLS, through which every HTTPS request of the program goes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd, pkexec | policykit-1, glib-networking")
# `dconf update` compiles the extension's default into the database GNOME reads.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dconf-cli")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PELMO_PACKAGING_DIR}/debian/postinst ${PELMO_PACKAGING_DIR}/debian/prerm
  ${PELMO_PACKAGING_DIR}/debian/postrm ${PELMO_PACKAGING_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
