# The fully static configuration (SCANNER_STATIC): scanner-tui, scanner-sim and
# scanner-record linked with -static from Debian's packages alone, for the
# release archive and the dependency-free .deb (scripts/release.sh). The
# project is configured as usual; this file steers the find calls to static
# archives and supplies what Debian has no archive of:
#
# - simdjson, which Debian ships only as a shared library: its one-file form
#   from Debian's source package of the installed version, fetched into the
#   build folder at configure time (scripts/fetch_simdjson.sh) and compiled
#   here (tools/static);
# - p11-kit, which libgnutls.a calls and which has no archive either: the
#   programs never use PKCS#11, so a small set of its entry points that report
#   no modules takes its place (tools/static/p11_kit_none.cpp), and GnuTLS
#   stays Debian's own archive.
#
# GnuTLS and OpenSSL both carry their own builds of the same CRYPTOGAMS
# assembly (aesni_gcm_encrypt, gcm_init_clmul, ... on x86_64, aes_v8_* on
# aarch64) under the same global names. Linked statically, whichever archive
# comes first would serve both libraries' calls (on x86_64 OpenSSL's AES-GCM
# ran GnuTLS's copy), or the link fails with duplicate definitions where the
# two sets differ (aarch64). The static build therefore links a copy of
# libgnutls.a whose names shared with libcrypto.a carry a prefix, so that
# each library calls its own code (scanner_disjoint_archive).
#
# Only the three programs link with -static (scanner_static_programs, called
# once they are defined): the tests' preloaded stand-in for the resolver is a
# shared module, and the test programs link the same archives dynamically.
#
#   include(cmake/static.cmake)   before the find calls
#   scanner_static_libraries()    after them
#   scanner_static_programs()     after the programs are defined

set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(Boost_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)

# scanner_disjoint_archive(<archive> <other archive> <prefix> <output>): writes
# a copy of <archive> in which every global symbol that <other archive> also
# defines is renamed to <prefix><name>, definitions and references alike.
# Done at configure time; a change to either archive configures again.
function(scanner_disjoint_archive archive other prefix output)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${archive} ${other})
  foreach(side archive other)
    execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${${side}} OUTPUT_VARIABLE listing
                    ERROR_QUIET RESULT_VARIABLE listed)
    if(NOT listed EQUAL 0)
      message(FATAL_ERROR "${CMAKE_NM} could not list ${${side}}")
    endif()
    string(REGEX MATCHALL "[0-9a-f]+ [TDBRVW] [A-Za-z0-9_.$]+" entries "${listing}")
    set(names_${side} "")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^[0-9a-f]+ [TDBRVW] " "" name "${entry}")
      list(APPEND names_${side} ${name})
    endforeach()
    list(REMOVE_DUPLICATES names_${side})
  endforeach()
  set(shared ${names_archive})
  set(map "")
  foreach(name IN LISTS shared)
    if(name IN_LIST names_other)
      string(APPEND map "${name} ${prefix}${name}\n")
    endif()
  endforeach()
  get_filename_component(folder ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(WRITE ${output}.renamed "${map}")
  execute_process(COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${output}.renamed ${archive} ${output}.new
                  RESULT_VARIABLE copied)
  if(NOT copied EQUAL 0)
    message(FATAL_ERROR "${CMAKE_OBJCOPY} could not write ${output}")
  endif()
  # Kept as it was when nothing changed, so that configuring again relinks nothing.
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
endfunction()

function(scanner_static_libraries)
  # simdjson.cpp, once per build folder.
  set(simdjson_dir ${PROJECT_BINARY_DIR}/simdjson)
  if(NOT EXISTS ${simdjson_dir}/simdjson.cpp)
    message(STATUS "Fetching simdjson's amalgamated source from Debian's source package")
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch_simdjson.sh ${simdjson_dir}
                    RESULT_VARIABLE fetched)
    if(NOT fetched EQUAL 0)
      message(FATAL_ERROR "Could not fetch simdjson's source (scripts/fetch_simdjson.sh)")
    endif()
  endif()
  set(SCANNER_SIMDJSON_SOURCE ${simdjson_dir}/simdjson.cpp)
  pkg_check_modules(P11_KIT REQUIRED p11-kit-1)
  set(SCANNER_P11_KIT_INCLUDE_DIRS ${P11_KIT_INCLUDE_DIRS})
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/static ${PROJECT_BINARY_DIR}/tools/static)
  add_library(simdjson::simdjson ALIAS scanner_simdjson)

  # GnuTLS's archive and, in an order a single pass of the linker resolves,
  # the archives of what it calls (pkg-config's static list), p11-kit's place
  # taken by the stand-in.
  set(dependencies "")
  foreach(name idn2 unistring tasn1 hogweed nettle gmp)
    list(FIND GNUTLS_STATIC_LIBRARIES ${name} listed)
    if(listed EQUAL -1)
      message(FATAL_ERROR "pkg-config's static libraries of GnuTLS no longer name ${name}: ${GNUTLS_STATIC_LIBRARIES}")
    endif()
    find_library(SCANNER_STATIC_${name} lib${name}.a REQUIRED)
    list(APPEND dependencies ${SCANNER_STATIC_${name}})
  endforeach()
  foreach(name IN LISTS GNUTLS_STATIC_LIBRARIES)
    if(NOT name MATCHES "^(gnutls|idn2|unistring|tasn1|hogweed|nettle|gmp|p11-kit|atomic)$")
      message(FATAL_ERROR "GnuTLS's static link needs ${name}, which the static build does not link")
    endif()
  endforeach()
  find_library(SCANNER_STATIC_gnutls libgnutls.a REQUIRED)
  set(gnutls_copy ${PROJECT_BINARY_DIR}/static/libgnutls.a)
  scanner_disjoint_archive(${SCANNER_STATIC_gnutls} ${OPENSSL_CRYPTO_LIBRARY} scanner_gnutls_ ${gnutls_copy})
  set_property(TARGET PkgConfig::GNUTLS PROPERTY INTERFACE_LINK_LIBRARIES ${gnutls_copy} scanner_p11_kit_none
                                                                          ${dependencies} atomic)
endfunction()

function(scanner_static_programs)
  foreach(program IN LISTS SCANNER_PROGRAMS)
    target_link_options(${program} PRIVATE -static)
    target_link_libraries(${program} PRIVATE scanner_hosts_lookup)
  endforeach()
endfunction()
