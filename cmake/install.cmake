# What `cmake --install` puts where. DESTDIR and CMAKE_INSTALL_PREFIX (or
# --prefix) work as usual; the folders are the GNU ones under the prefix.
# `cmake --install` writes the list of what it installed to
# install_manifest.txt in the build folder; README shows how to remove them.
include(GNUInstallDirs)

install(TARGETS voltwing-record RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/voltwing-record.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/doc/FONT-LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The saver itself exists only where SDL2 is built; its manual page and the
# entries of the screen-saver daemons come with it:
# - xscreensaver's settings look for <name>.xml in share/xscreensaver/config,
#   and Debian's daemon finds its programs in libexec/xscreensaver, where a
#   link to the saver stands;
# - MATE's and Xfce's screen savers list the .desktop files of
#   share/applications/screensavers (one file serves both).
if(TARGET voltwing)
  install(TARGETS voltwing RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The sound device and the display systems, which the saver loads from
  # here when a run wants them.
  install(TARGETS ${VOLTWING_MODULES} LIBRARY DESTINATION ${VOLTWING_MODULE_DIR})
  install(FILES ${CMAKE_SOURCE_DIR}/man/voltwing.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
  install(FILES ${CMAKE_SOURCE_DIR}/data/voltwing.xml
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/xscreensaver/config)
  # Both are made at install time, so that they name the saver under the
  # prefix given then (`cmake --install --prefix`), not the configured one.
  file(RELATIVE_PATH saverFromHackDir /prefix/${CMAKE_INSTALL_LIBEXECDIR}/xscreensaver
       /prefix/${CMAKE_INSTALL_BINDIR}/voltwing)
  install(CODE "
    set(hackDir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/xscreensaver\")
    set(VOLTWING_HACK \"\${hackDir}/voltwing\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${hackDir}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${VOLTWING_HACK} -> ${saverFromHackDir}\")
    file(CREATE_LINK \"${saverFromHackDir}\" \"\$ENV{DESTDIR}\${VOLTWING_HACK}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${VOLTWING_HACK}\")
    set(entry \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/applications/screensavers/voltwing.desktop\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${entry}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/data/voltwing.desktop.in\" \"\$ENV{DESTDIR}\${entry}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry}\")")
endif()
