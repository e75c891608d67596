# Installation and the Debian package.
include(GNUInstallDirs)

install(TARGETS voskel2 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian ships manual pages and changelogs gzipped; -n keeps the archive free of
# a timestamp, so the package builds the same twice.
find_program(GZIP_PROGRAM gzip)
function(voskel2_install_gzipped source destination)
  if(NOT GZIP_PROGRAM)
    install(FILES ${source} DESTINATION ${destination})
    return()
  endif()
  get_filename_component(name ${source} NAME)
  set(gzipped ${PROJECT_BINARY_DIR}/gzipped/${name}.gz)
  add_custom_command(
    OUTPUT ${gzipped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/gzipped
    COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" ${GZIP_PROGRAM} ${source} ${gzipped}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  add_custom_target(voskel2_gzipped_${name} ALL DEPENDS ${gzipped})
  install(FILES ${gzipped} DESTINATION ${destination})
endfunction()

voskel2_install_gzipped(${PROJECT_SOURCE_DIR}/voskel2.1 ${CMAKE_INSTALL_MANDIR}/man1)
# The package's copyright (MIT) and changelog, where Debian looks for them.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
voskel2_install_gzipped(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_INSTALL_DOCDIR})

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
stay, and so do the directories that hold them. Symbolic links below a named
directory are never followed.")
# dpkg-shlibdeps (from dpkg-dev) derives the exact library versions; without
# it the package names the C library, the only one the binary loads.
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

include(CPack)
