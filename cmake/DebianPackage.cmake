# One Debian package per install component, all from one build and one
# `cpack -G DEB`. Install.cmake declares the packages; everything a package
# carries is installed with its COMPONENT.
#
# quendrel_package(<component> PACKAGE <Debian name> PROGRAMS <targets>...
#                  [MANUAL_PAGES <names>...] SUMMARY <line> DESCRIPTION <text>
#                  [NEEDS <components>...] [DEPENDS <packages>...]
#                  [RECOMMENDS <packages>...])
#
# Installs the programs (stripped in Release), their manual pages (from
# resources/man/<name>.1, with @QUENDREL_VERSION@ filled in, compressed) and,
# as Debian's policy asks of every package, the copyright and the changelog
# in share/doc/<Debian name>.
# Depends is dpkg-shlibdeps over this package's own programs, then the
# packages of the components it NEEDS at this very version, then DEPENDS.
# A package none of whose programs is built is left out.
function(quendrel_package component)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PACKAGE;SUMMARY;DESCRIPTION" "PROGRAMS;MANUAL_PAGES;NEEDS;DEPENDS;RECOMMENDS")
  set(built "")
  foreach(program IN LISTS arg_PROGRAMS)
    if(TARGET ${program})
      list(APPEND built ${program})
    endif()
  endforeach()
  if(NOT built)
    return()
  endif()
  foreach(program IN LISTS built)
    target_link_options(${program} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  endforeach()
  # Compressed, as Debian's policy asks (-n: no time stamp, so that two
  # builds give the same bytes).
  set(pages "")
  foreach(page IN LISTS arg_MANUAL_PAGES)
    set(page_file ${QUENDREL_GENERATED_DIR}/${page}.1)
    configure_file(${QUENDREL_ROOT_DIR}/resources/man/${page}.1 ${page_file} @ONLY)
    add_custom_command(OUTPUT ${page_file}.gz COMMAND ${QUENDREL_GZIP} -9nc ${page_file} > ${page_file}.gz
                       DEPENDS ${page_file} VERBATIM)
    list(APPEND pages ${page_file}.gz)
  endforeach()
  if(pages)
    add_custom_target(quendrel_manual_pages_${component} ALL DEPENDS ${pages})
    install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endif()
  install(FILES ${QUENDREL_GENERATED_DIR}/copyright ${QUENDREL_GENERATED_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${arg_PACKAGE} COMPONENT ${component})

  string(TOUPPER ${component} key)
  set(CPACK_DEBIAN_${key}_PACKAGE_NAME ${arg_PACKAGE} PARENT_SCOPE)
  # The first line is the summary, the rest the extended description.
  set(CPACK_DEBIAN_${key}_DESCRIPTION "${arg_SUMMARY}\n${arg_DESCRIPTION}" PARENT_SCOPE)
  set(CPACK_COMPONENT_${key}_DEPENDS ${arg_NEEDS} PARENT_SCOPE)
  list(JOIN arg_DEPENDS ", " depends)
  list(JOIN arg_RECOMMENDS ", " recommends)
  set(CPACK_DEBIAN_${key}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${key}_PACKAGE_RECOMMENDS "${recommends}" PARENT_SCOPE)
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
endfunction()
