# Installation and the .deb packages, from one build:
#   quendrel-clean  the command line, its manual page and shell completions
#   quendrel        the window, its desktop entry, icon, AppStream data, manual
#                   page and font mapping; needs quendrel-clean of its version
# `cmake --install` installs both; `cpack -G DEB` makes one .deb of each.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/DebianPackage.cmake)

# Folders in the packages as Debian has them, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(QUENDREL_APP_ID "example.quendrel.Quendrel")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../VERSION)

set(resources ${CMAKE_CURRENT_LIST_DIR}/../resources)
set(QUENDREL_GENERATED_DIR ${CMAKE_BINARY_DIR}/resources)
set(generated ${QUENDREL_GENERATED_DIR})
configure_file(${resources}/metainfo/${QUENDREL_APP_ID}.metainfo.xml
               ${generated}/${QUENDREL_APP_ID}.metainfo.xml @ONLY)
configure_file(${resources}/debian/copyright.in ${generated}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${resources}/debian/changelog)
# Compressed, as Debian's policy asks (-n: no time stamp).
find_program(QUENDREL_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${generated}/changelog.gz
                   COMMAND ${QUENDREL_GZIP} -9nc ${resources}/debian/changelog > ${generated}/changelog.gz
                   DEPENDS ${resources}/debian/changelog VERBATIM)
add_custom_target(quendrel_changelog ALL DEPENDS ${generated}/changelog.gz)

# The command line: no Qt, no X11, so that a server can carry it alone.
quendrel_package(clean PACKAGE quendrel-clean PROGRAMS quendrel-clean MANUAL_PAGES quendrel-clean
  SUMMARY "Removes the custom cell styles from Excel workbooks (command line)"
  DESCRIPTION "quendrel-clean removes every named cell style that is not built in from
the workbooks .xlsx, .xlsm, .xlam, .xlsb and .xls, and changes nothing else
in them. It cleans many workbooks, or whole folders, at a time, and needs
no display.")
# Shell completions: a file of these names in resources/completions is
# installed where its shell looks for it (bash-completion, zsh and fish on
# Debian); the glob notices one added after the first configure.
set(completions ${resources}/completions)
file(GLOB written_completions CONFIGURE_DEPENDS ${completions}/*)
foreach(completion IN ITEMS
        "quendrel-clean.bash|bash-completion/completions|quendrel-clean"
        "_quendrel-clean|zsh/vendor-completions|_quendrel-clean"
        "quendrel-clean.fish|fish/vendor_completions.d|quendrel-clean.fish")
  string(REPLACE "|" ";" completion "${completion}")
  list(GET completion 0 source)
  list(GET completion 1 folder)
  list(GET completion 2 name)
  if(${completions}/${source} IN_LIST written_completions)
    install(FILES ${completions}/${source} DESTINATION ${CMAKE_INSTALL_DATADIR}/${folder}
            RENAME ${name} COMPONENT clean)
  endif()
endforeach()

# The window: Qt, X11 and the fonts its drawing maps Windows' fonts to.
quendrel_package(window PACKAGE quendrel PROGRAMS quendrel MANUAL_PAGES quendrel
  SUMMARY "Removes the custom cell styles from Excel workbooks"
  DESCRIPTION "Quendrel removes every named cell style that is not built in from the
workbooks .xlsx, .xlsm, .xlam, .xlsb and .xls, and changes nothing else in
them. This package is its small window: pick workbooks with its button, drop
them on it, or open them with it from the file manager."
  NEEDS clean
  DEPENDS fonts-liberation fonts-comic-neue)
install(FILES ${resources}/fonts/quendrel-fonts.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/quendrel COMPONENT window)
install(FILES ${resources}/desktop/${QUENDREL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
install(FILES ${generated}/${QUENDREL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
install(FILES ${resources}/icons/quendrel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT window)
foreach(size 48 128)
  install(FILES ${resources}/icons/quendrel-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quendrel.png COMPONENT window)
endforeach()

# The web service, with its systemd unit: no Qt, no display.
if(TARGET quendrel-serve)
  quendrel_package(serve PACKAGE quendrel-serve PROGRAMS quendrel-serve MANUAL_PAGES quendrel-serve
    SUMMARY "Removes the custom cell styles from Excel workbooks (web service)"
    DESCRIPTION "quendrel-serve is a small web service that removes every named cell style
that is not built in from the workbooks .xlsx, .xlsm, .xlam, .xlsb and .xls
uploaded to it, from a page in the browser or through its API, and keeps no
workbook after its request.")
  configure_file(${resources}/systemd/quendrel-serve.service ${generated}/quendrel-serve.service @ONLY)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(QUENDREL_SYSTEMD_UNITDIR /lib/systemd/system)
  else()
    set(QUENDREL_SYSTEMD_UNITDIR lib/systemd/system)
  endif()
  install(FILES ${generated}/quendrel-serve.service DESTINATION ${QUENDREL_SYSTEMD_UNITDIR} COMPONENT serve)
  # The package manages its service as Debian's helpers do: systemd reloaded
  # on installation and removal, the unit enabled and started on
  # installation, stopped on removal, disabled on purge.
  set(serve_scripts "")
  foreach(script postinst prerm postrm)
    configure_file(${resources}/debian/quendrel-serve.${script} ${generated}/serve-control/${script} COPYONLY)
    list(APPEND serve_scripts ${generated}/serve-control/${script})
  endforeach()
  set(CPACK_DEBIAN_SERVE_PACKAGE_CONTROL_EXTRA "${serve_scripts}")
endif()

# cpack -G DEB in the build folder: one .deb per package above.
set(CPACK_PACKAGE_NAME quendrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${QUENDREL_MAKER_NAME}")
set(CPACK_PACKAGE_CONTACT "${QUENDREL_MAKER_NAME} <${QUENDREL_MAKER_EMAIL}>")
set(CPACK_PACKAGE_HOMEPAGE_URL "${QUENDREL_MAKER_WEB}")
set(CPACK_PACKAGE_LICENSE "GPL-3.0-or-later")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_LIST_DIR}/../LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Binary packages of one source, whose changelog they all carry.
set(CPACK_DEBIAN_PACKAGE_SOURCE quendrel)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Maintainer scripts as dpkg wants them: 0755, whatever the checkout's umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
