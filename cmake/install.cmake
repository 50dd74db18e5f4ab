# Installing and packaging: the programs, their manual pages generated from
# their own --help, the user documentation, the sample recording, and the
# Debian package CPack builds from them (scripts/package.sh). The `programs`
# target builds exactly what is installed; scripts/run.sh and
# scripts/package.sh build only that.
include(GNUInstallDirs)

set(SCANNER_PROGRAMS scanner-tui scanner-sim scanner-record)
set(SCANNER_MAN_PAGES "")
# The static programs' pages say how they look host names up.
set(man_page_note "")
if(SCANNER_STATIC)
  set(man_page_note -DNOTE=${PROJECT_SOURCE_DIR}/doc/static-host-names.1.in)
endif()
foreach(program IN LISTS SCANNER_PROGRAMS)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/doc/${program}.1)
  set(template ${PROJECT_SOURCE_DIR}/doc/${program}.1.in)
  add_custom_command(
    OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
            -DVERSION=${SCANNER_VERSION_TEXT}
            -DTEMPLATE=${template} -DOUTPUT=${page} ${man_page_note} -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    # -n: no name or time stamp in the archive, so the same page gives the same bytes.
    COMMAND gzip -9nc ${page} > ${page}.gz
    DEPENDS ${program} ${template} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake ${PROJECT_SOURCE_DIR}/doc/static-host-names.1.in
    COMMENT "Writing the ${program} manual page from its --help"
    VERBATIM)
  list(APPEND SCANNER_MAN_PAGES ${page} ${page}.gz)
endforeach()
# Part of every build but the sanitized one, which is for the tests only (and
# would run instrumented programs at build time).
if(SCANNER_SANITIZE)
  add_custom_target(man_pages DEPENDS ${SCANNER_MAN_PAGES})
else()
  add_custom_target(man_pages ALL DEPENDS ${SCANNER_MAN_PAGES})
endif()
add_custom_target(programs DEPENDS ${SCANNER_PROGRAMS} man_pages)

install(TARGETS ${SCANNER_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(program IN LISTS SCANNER_PROGRAMS)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# The user's documentation (the README is the developers'), the copyright in
# Debian's machine-readable format, and the changelog Debian policy asks for.
set(SCANNER_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/scanner-tui)
if(SCANNER_STATIC)
  # The static build's copyright names every library linked into the
  # programs, with the Debian source package and version each came from.
  # A cross build links the cross compiler's C and C++ libraries and the
  # other architecture's library packages.
  set(SOURCE_PACKAGES "")
  set(runtime_packages libc6-dev libstdc++-12-dev libgcc-12-dev)
  set(library_packages libgnutls28-dev nettle-dev libgmp-dev libtasn1-6-dev libunistring-dev libidn2-dev libssl-dev
                       zlib1g-dev libboost1.81-dev libboost-url1.81-dev libngtcp2-dev libngtcp2-crypto-gnutls-dev)
  if(CMAKE_CROSSCOMPILING)
    list(TRANSFORM runtime_packages APPEND -${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross)
    list(TRANSFORM library_packages APPEND :${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
  endif()
  foreach(package ${runtime_packages} ${library_packages} libsimdjson-dev ca-certificates)
    execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version} (\${Package} \${Version})" ${package}
                    OUTPUT_VARIABLE source RESULT_VARIABLE found)
    if(NOT found EQUAL 0)
      message(FATAL_ERROR "dpkg-query knows no ${package}, which the static build links")
    endif()
    string(APPEND SOURCE_PACKAGES " ${source}\n")
  endforeach()
  string(REGEX REPLACE "\n$" "" SOURCE_PACKAGES "${SOURCE_PACKAGES}")
  configure_file(doc/copyright-static.in ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright @ONLY)
  install(FILES doc/user-guide.md ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright DESTINATION ${SCANNER_DOC_DIR})
  # For the .deb: lintian is told that the static linking is on purpose.
  install(FILES doc/lintian-overrides-static DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME scanner-tui)
else()
  install(FILES doc/user-guide.md doc/copyright DESTINATION ${SCANNER_DOC_DIR})
endif()
# Dated the day the build is configured (or SOURCE_DATE_EPOCH when that is set).
string(TIMESTAMP SCANNER_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file(doc/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
  COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog > ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz)
add_dependencies(programs changelog)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz DESTINATION ${SCANNER_DOC_DIR})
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
set(CPACK_PACKAGE_CONTACT "scanner-tui maintainers <scanner-tui@tickstone.invalid>")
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
