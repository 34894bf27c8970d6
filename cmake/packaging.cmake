# Installation of the manual page and the Debian package built by `cpack -G DEB`.
# Included from the top-level CMakeLists.txt after the program's install rule, with GNUInstallDirs loaded.

# The manual page goes in gzipped at maximum compression and without a time stamp (gzip -9n), as
# Debian wants it and man reads it; built with the program, so that any build can be installed. A
# machine without gzip installs the page as it is.
find_program(KELDRON_GZIP gzip)
if(KELDRON_GZIP)
  set(keldron_page ${CMAKE_CURRENT_BINARY_DIR}/man/keldron.1)
  add_custom_command(OUTPUT ${keldron_page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/man/keldron.1 ${keldron_page}
    COMMAND ${KELDRON_GZIP} -9 -n -f ${keldron_page}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/keldron.1
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(keldron_manual DEPENDS ${keldron_page}.gz)
  add_dependencies(keldron keldron_manual)
  install(FILES ${keldron_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/man/keldron.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
# The copyright file that every Debian package carries, in /usr/share/doc/keldron/.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Who the package names as its maintainer, and signs its changelog: set it for a package of your
# own (cmake -DKELDRON_MAINTAINER="Name <address>").
set(KELDRON_MAINTAINER "KELDRON developers <keldron@example.org>" CACHE STRING
  "The Debian package's maintainer, as \"Name <address>\"")

# A native package's changelog, /usr/share/doc/keldron/changelog.gz, gzipped as the manual page is.
set(keldron_changelog ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/changelog.in ${keldron_changelog} @ONLY)
if(KELDRON_GZIP)
  add_custom_command(OUTPUT ${keldron_changelog}.gz
    COMMAND ${KELDRON_GZIP} -9 -n -c ${keldron_changelog} > ${keldron_changelog}.gz
    DEPENDS ${keldron_changelog}
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(keldron_changelog DEPENDS ${keldron_changelog}.gz)
  add_dependencies(keldron keldron_changelog)
  install(FILES ${keldron_changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${keldron_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME keldron)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KELDRON developers")
set(CPACK_PACKAGE_CONTACT "${KELDRON_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read/write test of the first sector of a hard drive")
set(CPACK_PACKAGE_INSTALL_DIRECTORY keldron)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description; CPack puts the summary line before it and indents it as Debian wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "keldron is a full-screen console tool that tests whether the first sector of
a drive (LBA 0, where the Master Boot Record lives) can be read and written
reliably. It keeps the sector in memory, writes and verifies six patterns and
writes the kept sector back, optionally in a loop or with a report file.

An advanced menu keeps a copy of the sector, writes it back, saves it to or
compares it with a file, fills the sector with verified patterns and shows a
hex dump. Drives are wired through KELDRON_HD0 and KELDRON_HD1 to block
devices or image files.

The program overwrites the first sector of the drive it is given; read the
WARNING section of keldron(1) first.")

# Dependencies come from the binary's own links when dpkg-shlibdeps can work them out; a machine
# without dpkg-dev still gets a package that names the two libraries every build links against.
find_program(KELDRON_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KELDRON_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
endif()

set(CPACK_GENERATOR DEB)
include(CPack)
