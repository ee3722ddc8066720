# Install rules for the man pages and a Debian package of the programs.
include(GNUInstallDirs)

# Debian installs man pages compressed; gzip -n keeps the package
# reproducible (no name or time stamp in the .gz).
set(VANTOREL_MAN_PAGES
  ${PROJECT_SOURCE_DIR}/receiver/vantorel_rcv.1
  ${PROJECT_SOURCE_DIR}/sender/vantorel_snd.1
  ${PROJECT_SOURCE_DIR}/plot/vantorel_plot.1)
find_program(VANTOREL_GZIP gzip)
set(VANTOREL_MAN_OUTPUTS "")
foreach(page ${VANTOREL_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  if(VANTOREL_GZIP)
    set(out ${PROJECT_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${VANTOREL_GZIP} -9 -n -c ${page} > ${out}
      DEPENDS ${page}
      COMMENT "Compressing man page ${name}"
      VERBATIM)
    list(APPEND VANTOREL_MAN_OUTPUTS ${out})
  else()
    list(APPEND VANTOREL_MAN_OUTPUTS ${page})
  endif()
endforeach()
add_custom_target(vantorel_man_pages ALL DEPENDS ${VANTOREL_MAN_OUTPUTS})
install(FILES ${VANTOREL_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian wants the license of a package in share/doc/<package>/copyright:
# who holds the copyright, then the license text as it stands in LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE VANTOREL_LICENSE_TEXT)
set(VANTOREL_COPYRIGHT ${PROJECT_BINARY_DIR}/copyright)
file(WRITE ${VANTOREL_COPYRIGHT}
"vantorel: network path capacity estimator

Copyright: 2026 the vantorel developers
License: BSD-2-Clause

${VANTOREL_LICENSE_TEXT}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE)
install(FILES ${VANTOREL_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian wants the history of a package in share/doc/<package>, compressed
# as changelog.Debian.gz; its first entry names the release being built.
set(VANTOREL_CHANGELOG ${PROJECT_SOURCE_DIR}/docs/changelog.Debian)
file(STRINGS ${VANTOREL_CHANGELOG} VANTOREL_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT VANTOREL_CHANGELOG_TOP MATCHES "^vantorel \\(${PROJECT_VERSION}\\) ")
  message(WARNING "docs/changelog.Debian has no entry for ${PROJECT_VERSION} "
                  "at its top: \"${VANTOREL_CHANGELOG_TOP}\"")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${VANTOREL_CHANGELOG})
if(VANTOREL_GZIP)
  set(VANTOREL_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
  add_custom_command(OUTPUT ${VANTOREL_CHANGELOG_GZ}
    COMMAND ${VANTOREL_GZIP} -9 -n -c ${VANTOREL_CHANGELOG} > ${VANTOREL_CHANGELOG_GZ}
    DEPENDS ${VANTOREL_CHANGELOG}
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
  add_custom_target(vantorel_changelog ALL DEPENDS ${VANTOREL_CHANGELOG_GZ})
  install(FILES ${VANTOREL_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${VANTOREL_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME changelog.Debian)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vantorel developers")
set(CPACK_PACKAGE_CONTACT "vantorel developers <vantorel@invalid.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "network path capacity estimator (packet pairs and trains)")
# CPack puts the summary first and indents this text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "vantorel_snd runs on the sending host and vantorel_rcv on the receiving
host of a path; from the dispersion of UDP packet pairs and trains they
estimate the capacity of the narrowest link in Mbps. vantorel_plot draws
a receiver log as an SVG picture of the measured rates.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The dependencies come from the libraries the programs really link;
# without dpkg-shlibdeps they are named by hand.
find_program(VANTOREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VANTOREL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found: package dependencies named by hand")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
