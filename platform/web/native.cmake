# The web platform seen from the native build: the page itself, built by
# scripts/web with Emscripten when it is installed (its tests are registered
# with the others in tests/). With the tests by default: a package build (the
# programs only) leaves it out.
option(VOLTWING_WEB "Build the web page with Emscripten when it is installed" ${VOLTWING_TESTS})

# The page and its browser tests; in the sanitizer build a page of its own,
# built with Emscripten's sanitizers, whose reports fail the tests.
if(VOLTWING_WEB)
  if(VOLTWING_SANITIZE)
    set(web_build ${CMAKE_BINARY_DIR}/web-sanitize)
    set(web_env VOLTWING_WEB_SANITIZE=1 VOLTWING_WERROR=${VOLTWING_WERROR})
  else()
    set(web_build ${CMAKE_BINARY_DIR}/web)
    set(web_env VOLTWING_WEB_SANITIZE=0 VOLTWING_WERROR=${VOLTWING_WERROR})
  endif()
  set(VOLTWING_WEB_PAGE ${web_build}/site/index.html)
  find_program(EMCMAKE_PROGRAM emcmake)
  if(EMCMAKE_PROGRAM)
    add_custom_target(web ALL
      COMMAND ${CMAKE_COMMAND} -E env ${web_env} ${CMAKE_SOURCE_DIR}/scripts/web ${web_build}
      COMMENT "The web page (scripts/web)")
  endif()
endif()
