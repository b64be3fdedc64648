# What `cmake --install` adds beside the programs, stubs and manual pages: the shell
# completions; and the packages that CPack makes from the installed tree (.deb, and .rpm where
# rpmbuild is there).
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/completion/tuk.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tuk)
install(FILES ${PROJECT_SOURCE_DIR}/completion/_tuk
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)

set(CPACK_PACKAGE_NAME tuk)
set(CPACK_PACKAGE_VENDOR "tuk")
set(CPACK_PACKAGE_CONTACT "tuk maintainers <tuk@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "File archiver with self-extracting programs")
set(CPACK_PACKAGE_DESCRIPTION
  "tuk packs files into archives, lists, tests and extracts them, and makes self-extracting programs.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
find_program(TUK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TUK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
find_program(TUK_RPMBUILD rpmbuild)
if(TUK_RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_GROUP "Applications/Archiving")
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
  # The directories the package shares with the system are not the package's own.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/bash-completion /usr/share/bash-completion/completions /usr/share/zsh
    /usr/share/zsh/site-functions /usr/libexec /usr/share/man /usr/share/man/man1)
endif()
include(CPack)
