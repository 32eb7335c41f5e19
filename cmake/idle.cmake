# The idle companion, voltwing-idle: the session's idle signal through each
# system's own client library (libdbus, libwayland-client, Xlib with the
# screen-saver extension), and the saver started as a program. It needs no
# SDL, so it is built whether or not the saver is.
option(VOLTWING_IDLE "Build the idle companion voltwing-idle" ON)
if(NOT VOLTWING_IDLE)
  return()
endif()

pkg_check_modules(IDLE_LIBS REQUIRED IMPORTED_TARGET dbus-1 wayland-client x11 xscrnsaver)
pkg_get_variable(IDLE_WAYLAND_PROTOCOLS wayland-protocols pkgdatadir)
find_package(PlasmaWaylandProtocols QUIET)
find_program(IDLE_WAYLAND_SCANNER wayland-scanner REQUIRED)
set(idleNotifyXml ${IDLE_WAYLAND_PROTOCOLS}/staging/ext-idle-notify/ext-idle-notify-v1.xml)
set(kdeIdleXml ${PLASMA_WAYLAND_PROTOCOLS_DIR}/idle.xml)
foreach(xml idleNotifyXml kdeIdleXml)
  if(NOT EXISTS "${${xml}}")
    message(FATAL_ERROR "${${xml}} is missing: wayland-protocols (1.27 or later) and plasma-wayland-protocols "
                        "provide it (scripts/install-deps.sh installs them)")
  endif()
endforeach()
enable_language(C)
set(idleGenerated ${CMAKE_BINARY_DIR}/generated/idle)
# The client code of each protocol description NAME;XML, appended to OUT.
function(idle_wayland_protocols out)
  set(sources ${${out}})
  foreach(protocol ${ARGN})
    string(REPLACE ":" ";" protocol ${protocol})
    list(GET protocol 0 name)
    list(GET protocol 1 xml)
    add_custom_command(
      OUTPUT ${idleGenerated}/${name}-client-protocol.h ${idleGenerated}/${name}-protocol.c
      COMMAND ${CMAKE_COMMAND} -E make_directory ${idleGenerated}
      COMMAND ${IDLE_WAYLAND_SCANNER} client-header ${xml} ${idleGenerated}/${name}-client-protocol.h
      COMMAND ${IDLE_WAYLAND_SCANNER} private-code ${xml} ${idleGenerated}/${name}-protocol.c
      DEPENDS ${xml}
      COMMENT "Generating the ${name} protocol code")
    set_source_files_properties(${idleGenerated}/${name}-protocol.c PROPERTIES COMPILE_OPTIONS "-w")
    list(APPEND sources ${idleGenerated}/${name}-client-protocol.h ${idleGenerated}/${name}-protocol.c)
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
set(idleProtocolSources)
idle_wayland_protocols(idleProtocolSources "ext-idle-notify-v1:${idleNotifyXml}" "kde-idle:${kdeIdleXml}")

# The parts without a system to talk to (the policy, the options, the
# autostart entry) on their own, for the unit tests.
add_library(vw_idle_core STATIC ${VW_IDLE_CORE_SOURCES})
target_include_directories(vw_idle_core PUBLIC ${CMAKE_SOURCE_DIR})

add_library(vw_idle STATIC ${VW_IDLE_SOURCES} ${idleProtocolSources})
target_include_directories(vw_idle PRIVATE ${idleGenerated})
target_link_libraries(vw_idle PUBLIC vw_idle_core PkgConfig::IDLE_LIBS)

add_executable(voltwing-idle ${CMAKE_SOURCE_DIR}/app/idle_main.cpp)
target_link_libraries(voltwing-idle PRIVATE vw_idle)
target_compile_definitions(voltwing-idle PRIVATE VOLTWING_VERSION="${PROJECT_VERSION}")

include(GNUInstallDirs)
install(TARGETS voltwing-idle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/voltwing-idle.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The entry that `voltwing-idle --enable` copies into a user's autostart
# folder; installed outside the system's autostart folders, so that it
# starts for nobody by itself.
install(FILES ${CMAKE_SOURCE_DIR}/data/voltwing-idle.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/voltwing)

# The tests' stand-in for players and for KWin's keys (tests/e2e/idle_tool.cpp).
if(VOLTWING_TESTS)
  set(idleInhibitXml ${IDLE_WAYLAND_PROTOCOLS}/unstable/idle-inhibit/idle-inhibit-unstable-v1.xml)
  set(fakeInputXml ${PLASMA_WAYLAND_PROTOCOLS_DIR}/fake-input.xml)
  set(xdgShellXml ${IDLE_WAYLAND_PROTOCOLS}/stable/xdg-shell/xdg-shell.xml)
  set(toolSources)
  idle_wayland_protocols(toolSources "idle-inhibit-unstable-v1:${idleInhibitXml}" "fake-input:${fakeInputXml}"
                         "xdg-shell:${xdgShellXml}")
  add_executable(idle-tool ${CMAKE_SOURCE_DIR}/tests/e2e/idle_tool.cpp ${toolSources})
  target_include_directories(idle-tool PRIVATE ${idleGenerated})
  target_link_libraries(idle-tool PRIVATE PkgConfig::IDLE_LIBS)
endif()
