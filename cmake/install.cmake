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

# The installed saver under the real xscreensaver daemon in a private Xvfb. It
# installs this build into a scratch folder first, so it also checks the rules
# above; without the saver target it reports itself skipped. It shares the
# daemon's paths under /usr with the package tests, so they never run at once.
if(VOLTWING_TESTS)
  add_test(NAME xscreensaver_e2e
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/xscreensaver_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_COMMAND})
  set_tests_properties(xscreensaver_e2e PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS e2e
                       RESOURCE_LOCK voltwing_system_paths)
endif()

# The Debian package: built and checked with lintian (it sets up the .deb for
# the next test), then installed, started by the real xscreensaver daemon from
# its default list and purged, in a throw-away copy of the machine where the
# kernel allows one (on the machine itself otherwise, hence the lock).
if(VOLTWING_TESTS AND TARGET voltwing)
  set(packageDir ${CMAKE_BINARY_DIR}/package-test)
  add_test(NAME package_build
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/package_build.sh ${CMAKE_SOURCE_DIR} ${packageDir})
  set_tests_properties(package_build PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS e2e
                       FIXTURES_SETUP voltwing_deb PROCESSORS 4)
  add_test(NAME package_install
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/package_install.sh ${packageDir})
  set_tests_properties(package_install PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 LABELS e2e
                       FIXTURES_REQUIRED voltwing_deb RESOURCE_LOCK voltwing_system_paths)
endif()

# The other daemons that run the saver, each the real one started by its test:
# MATE's screen saver (from the desktop entry, in a mount namespace of its own
# where the install shows in the system's folders), xsecurelock, and swayidle
# under sway's headless backend.
if(VOLTWING_TESTS AND TARGET voltwing)
  add_test(NAME daemon_mate_screensaver
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/mate_screensaver_test.sh ${CMAKE_BINARY_DIR}
                   $<TARGET_FILE:voltwing-record>)
  add_test(NAME daemon_xsecurelock
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/xsecurelock_test.sh $<TARGET_FILE:voltwing>
                   $<TARGET_FILE:voltwing-record>)
  add_test(NAME daemon_swayidle
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/swayidle_test.sh $<TARGET_FILE:voltwing>
                   $<TARGET_FILE:voltwing-record>)
  set_tests_properties(daemon_mate_screensaver daemon_xsecurelock daemon_swayidle PROPERTIES
                       SKIP_RETURN_CODE 77 TIMEOUT 90 LABELS e2e)
endif()
