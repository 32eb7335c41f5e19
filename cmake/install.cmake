# What `cmake --install` puts where. DESTDIR and CMAKE_INSTALL_PREFIX (or
# --prefix) work as usual; the folders are the GNU ones under the prefix.
include(GNUInstallDirs)

install(TARGETS voltwing-record RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/voltwing-record.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/doc/FONT-LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The saver itself exists only where SDL2 is built; its manual page and the
# entry for xscreensaver's settings pane come with it. The daemon's settings
# look for <name>.xml in share/xscreensaver/config.
if(TARGET voltwing)
  install(TARGETS voltwing RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/man/voltwing.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
  install(FILES ${CMAKE_SOURCE_DIR}/data/voltwing.xml
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/xscreensaver/config)
endif()
