# The web platform seen from the native build: the unit tests of its
# arithmetic and key map, the page itself (built by scripts/web with
# Emscripten, when it is installed) and its end-to-end tests in Chromium.
# With the tests by default: a package build (the programs only) leaves it out.
option(VOLTWING_WEB "Build the web page with Emscripten when it is installed" ${VOLTWING_TESTS})
set(web_dir ${CMAKE_CURRENT_LIST_DIR})

if(VOLTWING_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(voltwing_web_tests ${web_dir}/web_unit_test.cpp ${web_dir}/web_clock.cpp ${web_dir}/web_keys.cpp)
  target_link_libraries(voltwing_web_tests PRIVATE vw_services GTest::gtest GTest::gtest_main)
  gtest_discover_tests(voltwing_web_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()

# The page and its browser tests; in the sanitizer build a page of its own,
# built with Emscripten's sanitizers, whose reports fail the tests.
if(VOLTWING_WEB)
  if(VOLTWING_SANITIZE)
    set(web_build ${CMAKE_BINARY_DIR}/web-sanitize)
    set(web_env VOLTWING_WEB_SANITIZE=1)
  else()
    set(web_build ${CMAKE_BINARY_DIR}/web)
    set(web_env VOLTWING_WEB_SANITIZE=0)
  endif()
  set(web_page ${web_build}/site/index.html)
  find_program(EMCMAKE_PROGRAM emcmake)
  if(EMCMAKE_PROGRAM)
    add_custom_target(web ALL
      COMMAND ${CMAKE_COMMAND} -E env ${web_env} ${CMAKE_SOURCE_DIR}/scripts/web ${web_build}
      COMMENT "The web page (scripts/web)")
  endif()
  if(VOLTWING_TESTS)
    foreach(check splash bolts pause break sound)
      add_test(NAME e2e_web_${check}
        COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/web.sh ${check} ${web_page} $<TARGET_FILE:voltwing-record>)
      set_tests_properties(e2e_web_${check} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 LABELS e2e)
    endforeach()
  endif()
endif()
