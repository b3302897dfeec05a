# Installation and the .deb: both programs (stripped in Release), the desktop
# entry, the icon, the AppStream data, the manual pages, the font mapping, and
# the licence and changelog where Debian looks for them.
include(GNUInstallDirs)

# Folders in the package as Debian has them, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(QUENDREL_APP_ID "example.quendrel.Quendrel")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../VERSION)

foreach(program quendrel quendrel-clean quendrel-serve)
  if(TARGET ${program})
    target_link_options(${program} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

set(resources ${CMAKE_CURRENT_LIST_DIR}/../resources)
set(generated ${CMAKE_BINARY_DIR}/resources)
configure_file(${resources}/metainfo/${QUENDREL_APP_ID}.metainfo.xml
               ${generated}/${QUENDREL_APP_ID}.metainfo.xml @ONLY)
foreach(page quendrel quendrel-clean quendrel-serve)
  configure_file(${resources}/man/${page}.1 ${generated}/${page}.1 @ONLY)
endforeach()
configure_file(${resources}/debian/copyright.in ${generated}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${resources}/debian/changelog)

# The service's unit, where systemd looks for a package's units.
if(TARGET quendrel-serve)
  configure_file(${resources}/systemd/quendrel-serve.service ${generated}/quendrel-serve.service @ONLY)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(QUENDREL_SYSTEMD_UNITDIR /lib/systemd/system)
  else()
    set(QUENDREL_SYSTEMD_UNITDIR lib/systemd/system)
  endif()
  install(FILES ${generated}/quendrel-serve.service DESTINATION ${QUENDREL_SYSTEMD_UNITDIR})
endif()
install(FILES ${resources}/fonts/quendrel-fonts.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/quendrel)
install(FILES ${resources}/desktop/${QUENDREL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${generated}/${QUENDREL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${resources}/icons/quendrel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 48 128)
  install(FILES ${resources}/icons/quendrel-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quendrel.png)
endforeach()
# Compressed, as Debian's policy asks of manual pages (-n: no time stamp).
find_program(QUENDREL_GZIP gzip REQUIRED)
foreach(page quendrel quendrel-clean quendrel-serve)
  add_custom_command(OUTPUT ${generated}/${page}.1.gz
                     COMMAND ${QUENDREL_GZIP} -9nc ${generated}/${page}.1 > ${generated}/${page}.1.gz
                     DEPENDS ${generated}/${page}.1 VERBATIM)
  list(APPEND manual_pages ${generated}/${page}.1.gz)
endforeach()
add_custom_target(quendrel_manual_pages ALL DEPENDS ${manual_pages})
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's own documentation folder: the copyright (machine-readable) and
# the changelog, compressed as Debian's policy asks.
set(QUENDREL_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/quendrel)
add_custom_command(OUTPUT ${generated}/changelog.gz
                   COMMAND ${QUENDREL_GZIP} -9nc ${resources}/debian/changelog > ${generated}/changelog.gz
                   DEPENDS ${resources}/debian/changelog VERBATIM)
add_custom_target(quendrel_changelog ALL DEPENDS ${generated}/changelog.gz)
install(FILES ${generated}/copyright ${generated}/changelog.gz DESTINATION ${QUENDREL_PACKAGE_DOCDIR})

# cpack -G DEB in the build folder; Depends comes from dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME quendrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${QUENDREL_MAKER_NAME}")
set(CPACK_PACKAGE_CONTACT "${QUENDREL_MAKER_NAME} <${QUENDREL_MAKER_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Removes the custom cell styles from Excel workbooks")
set(CPACK_PACKAGE_HOMEPAGE_URL "${QUENDREL_MAKER_WEB}")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, fonts-comic-neue")
set(CPACK_PACKAGE_LICENSE "GPL-3.0-or-later")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_LIST_DIR}/../LICENSE)
# The extended description (below the summary), in lines under 80 characters,
# none starting with a dot.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quendrel removes every named cell style that is not built in from the
workbooks .xlsx, .xlsm, .xlam, .xlsb and .xls, and changes nothing else in
them. It comes as a small window and as quendrel-clean, a command that
cleans many workbooks, or whole folders, at a time.")
include(CPack)
