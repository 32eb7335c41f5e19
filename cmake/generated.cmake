# The two files the program compiles in, generated at build time: the 8x16
# glyphs from a console font and the caption texts. Included by the main build
# and by the fuzzing build; VOLTWING_ROOT is the source tree.
set(VOLTWING_FONT "/usr/share/consolefonts/Lat15-VGA16.psf.gz" CACHE FILEPATH "PSF1 8x16 console font")
add_executable(fontgen ${VOLTWING_ROOT}/tools/fontgen.cpp)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/font8x16.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND fontgen ${VOLTWING_FONT} ${CMAKE_BINARY_DIR}/generated/font8x16.inc
  DEPENDS fontgen ${VOLTWING_FONT}
  COMMENT "Turning the console font into a compiled-in table")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/captions.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -DIN=${VOLTWING_ROOT}/logic/captions.txt
          -DOUT=${CMAKE_BINARY_DIR}/generated/captions.inc -P ${VOLTWING_ROOT}/tools/captions.cmake
  DEPENDS ${VOLTWING_ROOT}/logic/captions.txt ${VOLTWING_ROOT}/tools/captions.cmake
  COMMENT "Compiling in the caption texts")
