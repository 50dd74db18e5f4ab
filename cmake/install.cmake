# Installing and packaging: the programs, the manual page generated from the
# program's own help, the sample recording, and the Debian package CPack
# builds from them (scripts/package.sh).
include(GNUInstallDirs)

set(SCANNER_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/doc/scanner-tui.1)
add_custom_command(
  OUTPUT ${SCANNER_MAN_PAGE} ${SCANNER_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:scanner-tui>
          -DTEMPLATE=${PROJECT_SOURCE_DIR}/doc/scanner-tui.1.in -DOUTPUT=${SCANNER_MAN_PAGE}
          -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
  # -n: no name or time stamp in the archive, so the same page gives the same bytes.
  COMMAND gzip -9nc ${SCANNER_MAN_PAGE} > ${SCANNER_MAN_PAGE}.gz
  DEPENDS scanner-tui ${PROJECT_SOURCE_DIR}/doc/scanner-tui.1.in ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
  COMMENT "Writing the scanner-tui manual page from its --help"
  VERBATIM)
# Part of every build but the sanitized one, which is for the tests only (and
# would run an instrumented program at build time).
if(SCANNER_SANITIZE)
  add_custom_target(man_page DEPENDS ${SCANNER_MAN_PAGE} ${SCANNER_MAN_PAGE}.gz)
else()
  add_custom_target(man_page ALL DEPENDS ${SCANNER_MAN_PAGE} ${SCANNER_MAN_PAGE}.gz)
endif()

install(TARGETS scanner-tui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(tool scanner-sim scanner-record)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES ${SCANNER_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/scanner-tui)
if(EXISTS ${PROJECT_SOURCE_DIR}/samples)
  install(DIRECTORY samples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/scanner-tui/samples)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME scanner-tui)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal client for a live stock-market scanner feed")
set(CPACK_PACKAGE_DESCRIPTION
    "A keyboard-driven terminal client for a live stock-market scanner service over\n\
secure WebSocket or QUIC: nine scanner tabs under a header with the connection\n\
state and a market summary. Comes with scanner-sim, a local feed simulator that\n\
also replays recordings, and scanner-record, which records a live feed.")
set(CPACK_PACKAGE_CONTACT "scanner-tui maintainers <scanner-tui@localhost>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # scanner-tui_VERSION_ARCH.deb
# The runtime libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
