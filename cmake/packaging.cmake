# Packages made with cpack from a build tree: on Linux a Debian package,
#   cpack --config build/CPackConfig.cmake -B build/packages
#   -> vandrel_<version>_amd64.deb (the program, the manual page, the README,
#      the copyright file and changelog; its dependencies found by
#      dpkg-shlibdeps from the libraries the program links)
# and in the Windows cross build a zip,
#   cpack --config build-win32/CPackConfig.cmake -B build-win32/packages
#   -> vandrel-<version>-win32.zip (vandrel.exe as built, a README for
#      Windows users and the copyright file)
# scripts/check_packages.sh makes and checks both.

set(VANDREL_MAINTAINER "vandrel maintainers <maintainers@users.noreply.c-seed-3a52bb10.example>")
set(CPACK_PACKAGE_NAME vandrel)
set(CPACK_PACKAGE_VENDOR "the vandrel authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mirror a web site into a local directory")
set(CPACK_PACKAGE_CONTACT ${VANDREL_MAINTAINER})
# Made from what the build tree holds, whatever else stands in the source tree.
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  configure_file(packaging/README-windows.txt ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file(packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/COPYRIGHT.txt COPYONLY)
  file(READ ${CMAKE_CURRENT_BINARY_DIR}/COPYRIGHT.txt vandrel_copyright)
  string(REPLACE "\r\n" "\n" vandrel_copyright "${vandrel_copyright}")
  string(REPLACE "\n" "\r\n" vandrel_copyright "${vandrel_copyright}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/COPYRIGHT.txt "${vandrel_copyright}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/COPYRIGHT.txt
          DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
  install(TARGETS vandrel RUNTIME DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL windows_zip)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_PACKAGE_FILE_NAME vandrel-${PROJECT_VERSION}-win32)
  # Unpacked, everything stands in one folder of that name.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # The .exe goes in exactly as the tests ran it.
  set(CPACK_STRIP_FILES OFF)
else()
  # What Debian wants beside the program: a compressed manual page and
  # changelog, and the copyright file, under usr/share.
  find_program(VANDREL_GZIP gzip)
  configure_file(packaging/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
  if(VANDREL_GZIP)
    foreach(plain vandrel.1 changelog)
      add_custom_command(
        OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${plain}.gz
        COMMAND ${VANDREL_GZIP} -9nc ${CMAKE_CURRENT_BINARY_DIR}/${plain} >
                ${CMAKE_CURRENT_BINARY_DIR}/${plain}.gz
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${plain}
        VERBATIM)
    endforeach()
    add_custom_target(vandrel_package_files ALL
                      DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/vandrel.1.gz
                              ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vandrel.1.gz DESTINATION share/man/man1
            COMPONENT deb EXCLUDE_FROM_ALL)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION share/doc/vandrel
            COMPONENT deb EXCLUDE_FROM_ALL)
  endif()
  install(TARGETS vandrel RUNTIME DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES README.md packaging/copyright DESTINATION share/doc/vandrel
          COMPONENT deb EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL deb)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_NAME vandrel)
  set(CPACK_DEBIAN_PACKAGE_SECTION web)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VANDREL_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "vandrel downloads a starting page and everything it links to below the\nstarting URL's directory, and rewrites the stored pages so that the copy\ncan be browsed from disk, and moved elsewhere when made with -k.")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
  # Directories as Debian has them, whatever the umask of the build.
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

include(CPack)
