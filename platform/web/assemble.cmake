cmake_minimum_required(VERSION 3.20)
# Puts the page together: page.html with the speaker's script, the page's
# script and the machine (the Emscripten output, the WebAssembly inside it)
# written into it, so that one file works opened from the disk or served.
# -DTEMPLATE= -DSPEAKER= -DPAGE= -DMACHINE= -DOUT=
foreach(part SPEAKER PAGE MACHINE)
  file(READ ${${part}} text)
  string(FIND "${text}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${${part}} holds </script and cannot be written into the page")
  endif()
  set(${part}_TEXT "${text}")
endforeach()
file(READ ${TEMPLATE} page)
# The machine goes in last: nothing in it is taken for a placeholder.
string(REPLACE "@SPEAKER@" "${SPEAKER_TEXT}" page "${page}")
string(REPLACE "@PAGE@" "${PAGE_TEXT}" page "${page}")
string(REPLACE "@MACHINE@" "${MACHINE_TEXT}" page "${page}")
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUT}.part "${page}")
file(RENAME ${OUT}.part ${OUT})
