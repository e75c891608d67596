# Installation and the Debian package.
include(GNUInstallDirs)

install(TARGETS voskel2 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian ships manual pages gzipped; -n keeps the archive free of a timestamp,
# so the package builds the same twice.
set(VOSKEL2_MANPAGE ${PROJECT_SOURCE_DIR}/voskel2.1)
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  set(VOSKEL2_INSTALLED_MANPAGE ${PROJECT_BINARY_DIR}/man/voskel2.1.gz)
  add_custom_command(
    OUTPUT ${VOSKEL2_INSTALLED_MANPAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" ${GZIP_PROGRAM} ${VOSKEL2_MANPAGE} ${VOSKEL2_INSTALLED_MANPAGE}
    DEPENDS ${VOSKEL2_MANPAGE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(voskel2_manpage ALL DEPENDS ${VOSKEL2_INSTALLED_MANPAGE})
else()
  set(VOSKEL2_INSTALLED_MANPAGE ${VOSKEL2_MANPAGE})
endif()
install(FILES ${VOSKEL2_INSTALLED_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voskel2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "voskel2 maintainers <maintainers@voskel2.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remove whole directory trees, asking first")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary first and indents this text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "voskel2 removes each named directory with everything below it, after a
yes or no typed at the terminal (or at once with /Y). The root, the
current directory and its parent are emptied but never removed.
Subdirectories whose names begin with a dot, and hidden or system ones,
stay, and so do the directories that hold them. Symbolic links are never
followed.")
# dpkg-shlibdeps (from dpkg-dev) derives the exact library versions; without
# it the package names the C library, the only one the binary loads.
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

include(CPack)
