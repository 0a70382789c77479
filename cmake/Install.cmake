# Installing the tool the way Debian installs its own programs: the three programs,
# the window's menu entry and icon, AppStream metadata, man pages made from each
# program's --help, bash completion for zentrup-cli and the package's documents;
# and the Debian package made from that (cmake --build BUILD --target package).
include(GNUInstallDirs)

set(ZENTRUP_PACKAGE zentrup-tool)
set(ZENTRUP_PACKAGING_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(ZENTRUP_PACKAGING_BINARY ${CMAKE_CURRENT_BINARY_DIR}/packaging)
set(ZENTRUP_PACKAGE_MAINTAINER "Zentrup Tool maintainers <zentrup-tool@zentrup.example>"
    CACHE STRING "Maintainer of the Debian package: Name <address>")
# The AppStream component ID; the metainfo file is named after it.
set(ZENTRUP_APPSTREAM_ID com.zentrup.zentrup_tool)
set(ZENTRUP_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${ZENTRUP_PACKAGE})
file(MAKE_DIRECTORY ${ZENTRUP_PACKAGING_BINARY})

install(TARGETS zentrup-tool zentrup-cli kelvarn-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# ---- Menu entry, icon, AppStream metadata ------------------------------------------
install(FILES ${ZENTRUP_PACKAGING_SOURCE}/zentrup-tool.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ZENTRUP_PACKAGING_SOURCE}/${ZENTRUP_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${ZENTRUP_PACKAGING_SOURCE}/zentrup-tool.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Menus that do not scale SVG pick the 256-pixel PNG, drawn from the SVG.
find_program(ZENTRUP_RSVG_CONVERT rsvg-convert)
if(ZENTRUP_RSVG_CONVERT)
  set(icon_png ${ZENTRUP_PACKAGING_BINARY}/zentrup-tool.png)
  add_custom_command(OUTPUT ${icon_png}
    COMMAND ${ZENTRUP_RSVG_CONVERT} --width 256 --height 256 --output ${icon_png}
            ${ZENTRUP_PACKAGING_SOURCE}/zentrup-tool.svg
    DEPENDS ${ZENTRUP_PACKAGING_SOURCE}/zentrup-tool.svg
    COMMENT "Drawing the 256-pixel icon")
  add_custom_target(zentrup_icon ALL DEPENDS ${icon_png})
  install(FILES ${icon_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
else()
  message(WARNING "rsvg-convert not found (Debian: librsvg2-bin): the 256-pixel icon is left out")
endif()

# ---- Man pages from --help and --version (help2man) ---------------------------------
find_program(ZENTRUP_HELP2MAN help2man)
find_program(ZENTRUP_GZIP gzip)
if(ZENTRUP_HELP2MAN AND ZENTRUP_GZIP)
  set(man_pages)
  foreach(entry
      "zentrup-tool|service tool for Kelvarn access-control devices"
      "zentrup-cli|the Zentrup Tool's device operations from a shell"
      "kelvarn-sim|simulated Kelvarn devices for trying the Zentrup Tool")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 summary)
    set(page ${ZENTRUP_PACKAGING_BINARY}/${program}.1)
    # gzip -n: no name or time stamp inside, so the same page packs the same.
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${ZENTRUP_HELP2MAN} --no-info --section=1 "--name=${summary}"
              "--manual=Zentrup Tool" --source=Zentrup
              --include=${ZENTRUP_PACKAGING_SOURCE}/man/see-also.h2m
              --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${ZENTRUP_GZIP} -9nf ${page}
      DEPENDS ${program} ${ZENTRUP_PACKAGING_SOURCE}/man/see-also.h2m
      COMMENT "Writing the man page ${program}(1)"
      VERBATIM)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  add_custom_target(zentrup_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man or gzip not found (Debian: help2man): the man pages are left out")
endif()

# ---- Shell completion -------------------------------------------------------------
install(FILES ${ZENTRUP_PACKAGING_SOURCE}/zentrup-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zentrup-cli)

# ---- /usr/share/doc/zentrup-tool ----------------------------------------------------
configure_file(${ZENTRUP_PACKAGING_SOURCE}/changelog.in ${ZENTRUP_PACKAGING_BINARY}/changelog @ONLY)
set(changelog_gz ${ZENTRUP_PACKAGING_BINARY}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${ZENTRUP_GZIP} -9nkf ${ZENTRUP_PACKAGING_BINARY}/changelog
  DEPENDS ${ZENTRUP_PACKAGING_BINARY}/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(zentrup_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${ZENTRUP_PACKAGING_SOURCE}/copyright ${changelog_gz} DESTINATION ${ZENTRUP_DOC_DIR})

# ---- The Debian package (CPack DEB) ---------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZENTRUP_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Zentrup)
set(CPACK_PACKAGE_CONTACT ${ZENTRUP_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# zentrup-tool_<version>_<architecture>.deb in the build folder.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZENTRUP_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps; the window's Chinese
# texts need a CJK font that no library names, and the service record Qt's SQLite
# driver, a plugin loaded at run time. Its PostgreSQL driver is only wanted where
# the record is kept on a server.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS libqt6sql6-psql)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service tool for Kelvarn access-control devices")
# Debian reads a description line that starts with a dot as a control statement.
set(CPACK_PACKAGE_DESCRIPTION
"Zentrup Tool connects to one Kelvarn card reader, door controller, time
terminal, controller or network control unit over a serial port or TCP/IP.
It reads the device's type and firmware version, updates its firmware from
BIN, Intel HEX or ROM image files and initializes it; service pages talk to
serial AT-command modules and convert images into 64 KiB ROM files.

The package holds the window zentrup-tool (in the desktop's menu), the same
operations for the shell in zentrup-cli, and kelvarn-sim, which simulates
devices on a pseudo-terminal or on this machine's loopback network for
trying the tool without hardware.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Folders as Debian packages have them, whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
