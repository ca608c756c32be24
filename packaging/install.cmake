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
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pelmo")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd, pkexec | policykit-1")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PELMO_PACKAGING_DIR}/debian/postinst ${PELMO_PACKAGING_DIR}/debian/prerm
  ${PELMO_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
