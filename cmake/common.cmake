# What the three projects (the main build, fuzz/ and platform/web/) share:
# the language, the warnings, the sanitizer flags and the two files the
# program compiles in. Each project sets VOLTWING_ROOT (the source tree)
# before it includes this file.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# The warnings are errors in our own runs (scripts/test, CI), never in a
# user's or a distribution's build, whose compiler may be newer than ours.
option(VOLTWING_WERROR "Turn the warnings into errors" OFF)
set(VOLTWING_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(VOLTWING_WERROR)
  list(APPEND VOLTWING_WARNINGS -Werror)
endif()
set(VOLTWING_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# The 8x16 glyphs from a console font and the caption texts, generated at
# build time: the program reads no file when it runs. The font tool runs on
# this machine, so where the project is built for another (the web page) it
# is built with this machine's compiler.
set(VOLTWING_FONT "/usr/share/consolefonts/Lat15-VGA16.psf.gz" CACHE FILEPATH "PSF1 8x16 console font")
set(VOLTWING_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(VOLTWING_FONT_TABLE ${VOLTWING_GENERATED_DIR}/font8x16.inc)
set(VOLTWING_CAPTIONS ${VOLTWING_GENERATED_DIR}/captions.inc)
if(CMAKE_CROSSCOMPILING)
  find_program(VOLTWING_HOST_CXX NAMES c++ g++ clang++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(fontgen ${VOLTWING_GENERATED_DIR}/fontgen)
  add_custom_command(
    OUTPUT ${fontgen}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VOLTWING_GENERATED_DIR}
    COMMAND ${VOLTWING_HOST_CXX} -std=c++20 -O1 -o ${fontgen} ${VOLTWING_ROOT}/tools/fontgen.cpp
    DEPENDS ${VOLTWING_ROOT}/tools/fontgen.cpp
    COMMENT "Building the font tool for this machine")
else()
  add_executable(fontgen ${VOLTWING_ROOT}/tools/fontgen.cpp)
  set(fontgen fontgen)
endif()
add_custom_command(
  OUTPUT ${VOLTWING_FONT_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VOLTWING_GENERATED_DIR}
  COMMAND ${fontgen} ${VOLTWING_FONT} ${VOLTWING_FONT_TABLE}
  DEPENDS ${fontgen} ${VOLTWING_FONT}
  COMMENT "Turning the console font into a compiled-in table")
add_custom_command(
  OUTPUT ${VOLTWING_CAPTIONS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VOLTWING_GENERATED_DIR}
  COMMAND ${CMAKE_COMMAND} -DIN=${VOLTWING_ROOT}/logic/captions.txt -DOUT=${VOLTWING_CAPTIONS}
          -P ${VOLTWING_ROOT}/tools/captions.cmake
  DEPENDS ${VOLTWING_ROOT}/logic/captions.txt ${VOLTWING_ROOT}/tools/captions.cmake
  COMMENT "Compiling in the caption texts")
